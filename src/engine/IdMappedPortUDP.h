#pragma once
// The server of one UDP mapping: listens on a datagram socket at DefaultPort
// and gives each client address:port a flow, on a thread of its own, with a
// socket connected to MappedHost:MappedPort. A client's datagrams go to the
// target one by one, unchanged, and the target's go back to that client from
// the mapping's own socket. A flow ends after IdleSeconds without a datagram
// either way, when the target's port is unreachable, or at the stop.
// Settings, Active and destruction: one controlling thread only (the main
// thread); each new flow takes the settings whole at its start.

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

    // The bound of flows and the shortest time between two notices of
    // datagrams dropped beyond it; while stopped only (a test lowers them).
    size_t MaxFlows = kMaxFlows;
    std::chrono::milliseconds NoticeInterval = kNoticeInterval;

    // Any thread: the flows whose threads run, and the datagrams of new
    // clients dropped since the start because the flows were at their bound.
    size_t FlowCount() const;
    uint64_t DroppedDatagrams() const { return m_dropped.load(); }

    struct Flow; // one client's flow, shared by its thread and the table
    struct EndpointHash {
        size_t operator()(const sockets::Endpoint& endpoint) const;
    };

  private:
    void startServer();
    void stopServer();
    void listenerLoop();
    // Binds one more datagram socket (EIdCouldNotBindSocket when another
    // socket holds the port).
    void openSocket(const std::string& ip, int32_t port);
    // The datagrams waiting on one of the mapping's sockets.
    void receiveFrom(sockets::Socket s, char* area);
    // One datagram from a client, come through listening: to its flow, or to
    // a new one, which answers through listening.
    void deliver(sockets::Socket listening, const sockets::Endpoint& from, const char* bytes,
                 size_t size);
    // A new client's flow, or null when none may be made for it.
    std::shared_ptr<Flow> newFlowLocked(sockets::Socket listening, const sockets::Endpoint& from);
    void sayDroppedLocked();
    static void runFlow(std::shared_ptr<Flow> flow);
    // A datagram socket connected to the first address that takes it, and
    // that endpoint; none when no address does.
    static sockets::Socket connectTarget(const std::vector<sockets::IpAddress>& addresses,
                                         int32_t port, sockets::Endpoint& target);
    void endFlow(Flow& flow, TConnectionEnd end);
    // The relay of a flow whose target's socket is connected, until its end.
    TConnectionEnd relayFlow(Flow& flow);
    void addNotAllowed(const sockets::Endpoint& from, const TMappedPortSettings& settings);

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
    std::atomic<uint64_t> m_dropped{0};

    mutable std::mutex m_settingsLock;
    // guarded by m_settingsLock; replaced whole, never edited
    std::shared_ptr<const TMappedPortSettings> m_settings;

    mutable std::mutex m_lock; // before any flow's own lock
    // guarded by m_lock: the flows by their clients
    std::unordered_map<sockets::Endpoint, std::shared_ptr<Flow>, EndpointHash> m_flows;
    size_t m_running = 0;    // guarded by m_lock: flow threads that count on the server
    bool m_stopping = false; // guarded by m_lock: no new flow
    uint64_t m_unsaid = 0;   // guarded by m_lock: drops not yet said
    std::chrono::steady_clock::time_point m_lastNotice{}; // guarded by m_lock
    bool m_noticeGiven = false;                           // guarded by m_lock
    std::condition_variable m_flowsGone;                  // signalled under m_lock
};
