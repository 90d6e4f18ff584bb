#pragma once
// The server of one UDP mapping: listens on a datagram socket at DefaultPort
// and gives each client address:port a flow, on a thread of its own, with a
// socket connected to MappedHost:MappedPort. A client's datagrams go to the
// target one by one, unchanged, and the target's go back to that client from
// the mapping's own socket and from the address that the client wrote to. A
// flow ends after IdleSeconds without a datagram either way, when the
// target's port is unreachable (after its other addresses, before any
// answer), or at the stop. Settings, Active and destruction: one controlling
// thread only (the main thread); each new flow takes the settings whole at
// its start. Files: IdMappedPortUDP.cpp (the sockets and their wait),
// IdMappedPortUDPFlows.cpp (the table of flows), IdMappedPortUDPFlow.cpp (a
// flow).

#include "engine/DatagramDrops.h"
#include "engine/MappingServer.h"
#include "net/IdStack.h"
#include "net/IdWake.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class TIdMappedPortUDP : public TMappingServer {
  public:
    // The most flows of one mapping at once: what a flood of clients of
    // forged addresses can make the mapping hold.
    static constexpr size_t kMaxFlows = 4096;
    // The largest payload of a UDP datagram over IPv4.
    static constexpr size_t kLargestDatagram = 65507;
    // How often at most the mapping says that it drops new clients.
    static constexpr std::chrono::seconds kNoticeInterval{60};
    // The datagrams that a flow keeps while its target's name is looked up;
    // more are dropped, as a full receive queue would drop them.
    static constexpr size_t kPendingDatagrams = 64;
    // The bytes that all flows of a mapping keep at once before their
    // targets answer (while a name is looked up, or to send again to the
    // next address): a flood of new clients must not hold more. Datagrams
    // that wait for a lookup beyond it are dropped and counted.
    static constexpr size_t kWaitingBytes = 4 * 1024 * 1024;

    TIdMappedPortUDP();
    ~TIdMappedPortUDP() override;
    TIdMappedPortUDP(const TIdMappedPortUDP&) = delete;
    TIdMappedPortUDP& operator=(const TIdMappedPortUDP&) = delete;

    bool Active() const override { return m_active; }
    // A start binds the datagram socket (EIdCouldNotBindSocket when another
    // socket holds the port); a stop ends every flow and waits for them.
    void SetActive(bool value) override;
    void RequestStop() override;
    int32_t DefaultPort() const override { return m_defaultPort; }
    void SetDefaultPort(int32_t port) override { m_defaultPort = port; }
    int32_t BoundPort() const override;
    std::vector<std::unique_ptr<TIdSocketHandle>>& ListenBindings() override { return Bindings; }
    const std::vector<std::unique_ptr<TIdSocketHandle>>& ListenBindings() const override {
        return Bindings;
    }

    std::string MappedHost() const override { return settings()->MappedHost; }
    void SetMappedHost(const std::string& host) override;
    int32_t MappedPort() const override { return settings()->MappedPort; }
    void SetMappedPort(int32_t port) override;
    void SetAllowFrom(const AllowList& list) override;
    void SetConnectionLog(std::shared_ptr<TConnectionSink> log) override;
    void SetMappingName(const std::string& name) override;
    void SetIdleSeconds(int32_t seconds);
    TMappedPortSettings Settings() const override { return *settings(); }
    void SetSettings(const TMappedPortSettings& settings) override;

    // Explicit endpoints (an address of either family), each a datagram
    // socket of its own; empty = every IPv4 address at DefaultPort.
    std::vector<std::unique_ptr<TIdSocketHandle>> Bindings;

    // The bounds of flows, of the bytes that wait, and of the refused
    // addresses remembered, and the interval at which drops are said and a
    // refused address gets a line; while stopped only (a test lowers them).
    size_t MaxFlows = kMaxFlows;
    size_t WaitingBytes = kWaitingBytes;
    size_t MaxRefusedAddresses = TRefusedClients::kMaxAddresses;
    std::chrono::milliseconds NoticeInterval = kNoticeInterval;

    // Any thread: the flows whose threads run, and the datagrams dropped
    // since the start because the flows were at their bound, because the
    // bytes waiting for lookups were at theirs, or from a refused client
    // beyond the refused addresses remembered.
    size_t FlowCount() const;
    uint64_t DroppedDatagrams() const { return m_flowDrops.Total(); }
    uint64_t DroppedWaiting() const { return m_waitingDrops.Total(); }
    uint64_t DroppedRefused() const { return m_refusedDrops.Total(); }

    struct Flow; // one client's flow, shared by its thread and the table
    struct EndpointHash {
        size_t operator()(const sockets::Endpoint& endpoint) const;
    };

  private:
    using Clock = std::chrono::steady_clock;

    void startServer();
    void stopServer();
    void listenerLoop();
    // Binds one more datagram socket (EIdCouldNotBindSocket when another
    // socket holds the port); port 0 after the first takes the first's.
    void openSocket(const std::string& ip, int32_t port);
    // The datagrams waiting on one of the mapping's sockets.
    void receiveFrom(sockets::Socket s, char* area);
    // How long the listener may wait before a count or a line is due.
    int waitBeforeDue();
    void sayDue();
    // One datagram from a client, come through listening to the local
    // address to: to its flow, or to a new one, which answers through
    // listening from that address.
    void deliver(sockets::Socket listening, const sockets::Endpoint& from,
                 const sockets::LocalAddress& to, const char* bytes, size_t size);
    // A datagram to a flow that exists, under m_lock.
    void deliverLocked(Flow& flow, const sockets::LocalAddress& to, const char* bytes, size_t size);
    // A new client's flow, or null when none may be made for it.
    std::shared_ptr<Flow> newFlowLocked(sockets::Socket listening, const sockets::Endpoint& from);
    static void runFlow(std::shared_ptr<Flow> flow);
    // A datagram socket connected to the first of addresses from next on that
    // the system gives a route to, and that endpoint; none when no address
    // does. next moves past the address taken.
    static sockets::Socket connectTarget(const std::vector<sockets::IpAddress>& addresses,
                                         size_t& next, int32_t port, sockets::Endpoint& target);
    // After the target's port was reported unreachable before any answer:
    // the flow moves to the next address of its target and sends again what
    // it has sent; false when none is left (or the stop came).
    bool tryNextAddress(Flow& flow);
    // The flow keeps no more datagrams to send again, and gives their bytes
    // back; under the flow's lock.
    void stopKeepingLocked(Flow& flow);
    void endFlow(Flow& flow, TConnectionEnd end);
    // The relay of a flow whose target's socket is connected, until its end.
    TConnectionEnd relayFlow(Flow& flow);
    // One datagram of the target's to the flow's client.
    void answer(Flow& flow, const char* bytes, size_t size);

    std::shared_ptr<const TMappedPortSettings> settings() const;
    template <typename Change> void changeSettings(Change change);

    TIdStackRef m_stack;
    bool m_active = false;        // controlling thread only
    int32_t m_defaultPort = 0;    // controlling thread only
    bool m_stopRequested = false; // controlling thread only: since the last start
    // the datagram sockets, one per endpoint; changed only while no thread runs
    std::vector<std::unique_ptr<TIdSocketHandle>> m_sockets;
    std::unique_ptr<TIdWake> m_listenerWake;
    std::thread m_listener;
    std::atomic<bool> m_listenerStop{false};
    // The bytes that flows keep before their targets answer: added by the
    // listener (under m_lock), given back by the flows' threads.
    std::atomic<size_t> m_waitingBytes{0};

    mutable std::mutex m_settingsLock;
    // guarded by m_settingsLock; replaced whole, never edited
    std::shared_ptr<const TMappedPortSettings> m_settings;

    mutable std::mutex m_lock; // before any flow's own lock
    // guarded by m_lock: the flows by their clients
    std::unordered_map<sockets::Endpoint, std::shared_ptr<Flow>, EndpointHash> m_flows;
    size_t m_running = 0;                // guarded by m_lock: flow threads that count on the server
    bool m_stopping = false;             // guarded by m_lock: no new flow
    TDatagramDrops m_flowDrops;          // guarded by m_lock
    TDatagramDrops m_waitingDrops;       // guarded by m_lock
    TDatagramDrops m_refusedDrops;       // guarded by m_lock
    TRefusedClients m_refused;           // guarded by m_lock
    std::condition_variable m_flowsGone; // signalled under m_lock
};
