#pragma once
// One client's flow of a UDP mapping, shared by the listener (which hands it
// the client's datagrams) and the flow's own thread (which looks its target
// up, connects, and hands the target's datagrams back). The engine's UDP
// files only.

#include "engine/IdMappedPortUDP.h"
#include "net/IdAddressText.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TIdMappedPortUDP::Flow {
    enum class State {
        kLookup,  // the target's name is being looked up: the server may let go of it
        kRunning, // the server waits for its end
        kLetGo,   // the stop let go of it in its lookup: it touches the server no more
    };
    using Clock = std::chrono::steady_clock;

    TIdStackRef stack; // a flow that was let go closes its socket after the server is gone
    TIdMappedPortUDP* server = nullptr;
    sockets::Endpoint client;
    std::shared_ptr<const TMappedPortSettings> settings;
    sockets::Socket listening = sockets::kInvalidSocket; // the mapping's own, for the answers
    std::unique_ptr<TIdWake> wake;                       // ends the flow's wait at a stop
    std::chrono::system_clock::time_point began;
    Clock::time_point started;

    std::mutex lock;                                  // after the server's
    State state = State::kLookup;                     // guarded by lock
    std::vector<std::string> pending;                 // guarded by lock: until kRunning
    sockets::Socket socket = sockets::kInvalidSocket; // guarded by lock; the flow's until kRunning
    // guarded by lock: the address that the client's last datagram came to,
    // which its answers leave from
    sockets::LocalAddress local;
    // guarded by lock: while the target has not answered and has another
    // address to try, the datagrams sent, to send there again
    bool keeping = false;
    std::vector<std::string> kept;
    size_t heldBytes = 0; // guarded by lock: of pending and kept, from the server's bound

    // the flow's thread only
    std::string target;
    std::vector<sockets::IpAddress> addresses;
    size_t nextAddress = 0;
    bool answered = false;

    std::atomic<bool> stop{false};
    std::atomic<bool> refused{false};
    std::atomic<int64_t> lastActivity{0};
    std::atomic<uint64_t> clientToTarget{0};
    std::atomic<uint64_t> targetToClient{0};

    static int64_t ticksNow() { return Clock::now().time_since_epoch().count(); }

    TConnectionRecord record(TConnectionEnd end) const {
        TConnectionRecord r;
        r.Began = began;
        r.Duration = Clock::now() - started;
        r.Mapping = settings->MappingName;
        r.Client = IdLookup::EndpointText(client);
        r.Target = target;
        r.ClientToTarget = clientToTarget.load();
        r.TargetToClient = targetToClient.load();
        r.End = end;
        return r;
    }

    // Wakes the flow's wait: a shutdown on POSIX, the wake on Winsock.
    // Under lock.
    void wakeUp() {
        wake->Signal();
        if (socket != sockets::kInvalidSocket)
            sockets::shutdownBoth(socket);
    }

    // Sends to the target on the flow's socket, counted; under lock.
    void sendLocked(const char* bytes, size_t size) {
        if (sockets::sendDatagram(socket, bytes, size, nullptr) >= 0)
            clientToTarget += size;
        else if (targetPortUnreachable(sockets::lastError()))
            refused = true;
    }

    // What the system says of a connected datagram socket whose target's
    // port is closed: ECONNREFUSED on POSIX, WSAECONNRESET on Winsock.
    static bool targetPortUnreachable(int code);
};
