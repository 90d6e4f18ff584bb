#pragma once
// The server of one mapping: listens on DefaultPort and relays every accepted
// connection, on a thread of its own, to MappedHost:MappedPort.
// Settings, Active and destruction: one controlling thread only (the main
// thread). The settings may change while the server runs: each new
// connection takes them whole, once, at its start, and keeps them.

#include "engine/MappingServer.h"
#include "net/IdException.h"
#include "net/IdTCPServer.h"
#include "rtl/Object.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TIdTCPClient;

// The end of a client that AllowFrom does not admit, raised where its
// connection is refused (TIdMappedPortTCP::PeerConnect); it ends that
// connection quietly, before any lookup or connect to the target.
class EIdNotAllowed : public EIdSilentException {
  public:
    EIdNotAllowed() : EIdSilentException("Connection not allowed.") {}
};

// Called once per connection after the outbound client's Host and Port are
// set and before it connects. Runs on the connection's thread.
using TBeforeClientConnectEvent =
    std::function<void(TIdTCPServer& ASender, TIdPeerThread& AThread, TIdTCPClient& AClient)>;

// One relayed connection; owned by its connection thread's ThreadData.
class TIdMappedPortTCPData : public rtl::TObject {
  public:
    TIdMappedPortTCPData();
    ~TIdMappedPortTCPData() override;

    std::unique_ptr<TIdTCPClient> MappedClient;
    std::vector<TIdStackSocketHandle> WaitList;
    // The handles of the sides that have ended their stream, watched for a
    // failure alone; refilled by every step, like WaitList.
    std::vector<TIdStackSocketHandle> EndedList;

    // The chunk area that both directions share, allocated at the first step.
    char* ChunkArea();

    // A pipe that both directions share for moves without a copy through
    // the chunk area (splice, where the system has it: not on Windows, where
    // the relay always copies). Made at the first full chunk, since only a
    // bulk transfer gains from it and every idle relay keeps two
    // descriptors fewer without it. Every step leaves it empty. A move
    // through it takes up to PipeCapacity bytes, more than a chunk where the
    // system lets the pipe grow: fewer calls for the same bytes.
    void StartPiping();
    bool Piping() const { return m_pipe[0] >= 0; }
    size_t PipeCapacity() const { return m_pipeCapacity; }
    int PipeIn() const { return m_pipe[1]; }
    int PipeOut() const { return m_pipe[0]; }
    // Closes the pipe, with whatever a failed step left in it; the relay
    // copies from then on.
    void StopPiping();

    // Half-close: each direction ends on its own.
    bool InboundEnded = false;  // the client ended its stream; passed on to the target
    bool OutboundEnded = false; // the target ended its stream; passed on to the client

    // The bytes relayed so far each way, counted as they are sent.
    uint64_t ClientToTarget = 0;
    uint64_t TargetToClient = 0;
    // What began the end: the first end of a stream or failure of a socket,
    // and which side's; for the connection log.
    std::optional<TConnectionEnd> End;
    // Notes the failure of connection's side, unless the end has begun.
    void NoteFailure(const TIdTCPConnection& connection);
    // With a connection log only: the record, begun at the connect, and the
    // log that takes it at the end.
    std::unique_ptr<TConnectionRecord> Record;
    std::shared_ptr<TConnectionSink> Log;
    std::chrono::steady_clock::time_point Started;

  private:
    std::unique_ptr<char[]> m_chunk;
    int m_pipe[2] = {-1, -1}; // read end, write end
    size_t m_pipeCapacity = 0;
    bool m_pipeTried = false; // one try only: no pipe means no descriptor to spare
};

class TIdMappedPortTCP : public TIdTCPServer, public TMappingServer {
  public:
    TIdMappedPortTCP();
    ~TIdMappedPortTCP() override;

    // The mapping's server as the program holds it: the listener's own.
    bool Active() const override { return TIdTCPServer::Active(); }
    void SetActive(bool value) override { TIdTCPServer::SetActive(value); }
    void RequestStop() override { TIdTCPServer::RequestStop(); }
    int32_t DefaultPort() const override { return TIdTCPServer::DefaultPort(); }
    void SetDefaultPort(int32_t port) override { TIdTCPServer::SetDefaultPort(port); }
    int32_t BoundPort() const override { return TIdTCPServer::BoundPort(); }
    std::vector<std::unique_ptr<TIdSocketHandle>>& ListenBindings() override { return Bindings; }
    const std::vector<std::unique_ptr<TIdSocketHandle>>& ListenBindings() const override {
        return Bindings;
    }

    // Each new connection reads the settings once, when it begins; a
    // change applies to the connections that begin after it.
    std::string MappedHost() const override { return settings()->MappedHost; }
    void SetMappedHost(const std::string& host) override;
    int32_t MappedPort() const override { return settings()->MappedPort; }
    void SetMappedPort(int32_t port) override;

    // The clients that may connect; an empty list (the initial one) lets
    // everyone in.
    void SetAllowFrom(const AllowList& list) override;

    // The log that takes a record of every connection when it ends, and the
    // mapping's name in it; without a log (the initial state) nothing is
    // recorded.
    void SetConnectionLog(std::shared_ptr<TConnectionSink> log) override;
    void SetMappingName(const std::string& name) override;

    // All of them at once, for a change of several that no connection may
    // see in part.
    TMappedPortSettings Settings() const override { return *settings(); }
    void SetSettings(const TMappedPortSettings& settings) override;

    TBeforeClientConnectEvent OnBeforeClientConnect;

  protected:
    void PeerConnect(TIdPeerThread& AThread) override;
    bool PeerExecute(TIdPeerThread& AThread) override;
    void PeerDisconnect(TIdPeerThread& AThread) override;

  private:
    void relayStep(TIdPeerThread& AThread, TIdMappedPortTCPData& data);
    // One receive from one side and its send to the other; true when the
    // receive saw the end of the stream (passed on to the other side).
    // The bytes sent are added to moved.
    static bool moveChunk(TIdTCPConnection& from, TIdTCPConnection& to, TIdMappedPortTCPData& data,
                          uint64_t& moved);
    // Raises EIdNotAllowed when the client's address is not in the list.
    static void refuseUnlessAllowed(TIdPeerThread& AThread, const TMappedPortSettings& settings);
    // The connect's part of PeerConnect; onLetGo as OutsideServer's.
    void connectTarget(TIdPeerThread& AThread, const TMappedPortSettings& settings, bool& lookedUp,
                       std::function<void()> onLetGo);

    // The settings as they stand, for one connection to keep.
    std::shared_ptr<const TMappedPortSettings> settings() const;
    // Replaces the settings with a copy that change has edited.
    template <typename Change> void changeSettings(Change change);

    mutable std::mutex m_settingsLock;
    // guarded by m_settingsLock; replaced whole, never edited, so that a
    // connection reads its copy without the lock
    std::shared_ptr<const TMappedPortSettings> m_settings;
};
