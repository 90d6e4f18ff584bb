#pragma once
// The server of one mapping: listens on DefaultPort and relays every accepted
// connection, on a thread of its own, to MappedHost:MappedPort.
// Settings, Active and destruction: one controlling thread only (the main
// thread); the settings are written only while the server is stopped.

#include "engine/AllowList.h"
#include "engine/ConnectionLog.h"
#include "net/IdException.h"
#include "net/IdTCPServer.h"
#include "rtl/Object.h"

#include <functional>
#include <memory>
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
    // descriptors fewer without it. Every step leaves it empty.
    void StartPiping();
    bool Piping() const { return m_pipe[0] >= 0; }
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
    bool m_pipeTried = false; // one try only: no pipe means no descriptor to spare
};

class TIdMappedPortTCP : public TIdTCPServer {
  public:
    TIdMappedPortTCP();
    ~TIdMappedPortTCP() override;

    // Read by each new connection's thread; written while stopped.
    std::string MappedHost() const;
    void SetMappedHost(const std::string& host);
    int32_t MappedPort() const { return m_mappedPort.load(); }
    void SetMappedPort(int32_t port) { m_mappedPort.store(port); }

    // The clients that may connect; an empty list (the initial one) lets
    // everyone in. Read by each new connection's thread; written while
    // stopped.
    void SetAllowFrom(const AllowList& list);

    // The log that takes a record of every connection when it ends, and the
    // mapping's name in it; without a log (the initial state) nothing is
    // recorded. Read by each new connection's thread; written while stopped.
    void SetConnectionLog(std::shared_ptr<TConnectionSink> log) { m_log = std::move(log); }
    void SetMappingName(const std::string& name) { m_mappingName = name; }

    TBeforeClientConnectEvent OnBeforeClientConnect;

  protected:
    void PeerConnect(TIdPeerThread& AThread) override;
    bool PeerExecute(TIdPeerThread& AThread) override;
    void PeerDisconnect(TIdPeerThread& AThread) override;

  private:
    // Raises EIdNotAllowed when the client's address is not in AllowFrom.
    void refuseUnlessAllowed(TIdPeerThread& AThread) const;
    void relayStep(TIdPeerThread& AThread, TIdMappedPortTCPData& data);
    // One receive from one side and its send to the other; true when the
    // receive saw the end of the stream (passed on to the other side).
    // The bytes sent are added to moved.
    static bool moveChunk(TIdTCPConnection& from, TIdTCPConnection& to, TIdMappedPortTCPData& data,
                          uint64_t& moved);
    // The connect's part of PeerConnect; onLetGo as OutsideServer's.
    void connectTarget(TIdPeerThread& AThread, bool& lookedUp, std::function<void()> onLetGo);

    mutable std::mutex m_hostLock;
    std::string m_mappedHost; // guarded by m_hostLock
    std::atomic<int32_t> m_mappedPort{0};
    mutable std::mutex m_allowLock;
    // guarded by m_allowLock; shared, so that a connection's check copies
    // no list
    std::shared_ptr<const AllowList> m_allowFrom;
    // Written while stopped only, before the threads that read them start.
    std::shared_ptr<TConnectionSink> m_log;
    std::string m_mappingName;
};
