#pragma once
// What the program holds of a mapping's server, whichever protocol it
// relays (TIdMappedPortTCP, TIdMappedPortUDP): its port, its start and stop,
// and the settings that its connections or flows read. The same thread rule
// as the servers': one controlling thread (the main thread).

#include "engine/AllowList.h"
#include "engine/ConnectionLog.h"
#include "engine/MappingSettings.h"
#include "net/IdSocketHandle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a connection reads of its mapping: one snapshot, never changed once
// made, so that a change while the server runs neither mixes an old host
// with a new port nor reaches a connection that has begun.
struct TMappedPortSettings {
    std::string MappedHost;
    int32_t MappedPort = 0;
    std::shared_ptr<const AllowList> AllowFrom; // null: everyone
    std::string MappingName;
    std::shared_ptr<TConnectionSink> Log; // null: nothing recorded
    // A datagram flow's end after this long without a datagram either way;
    // a stream's connection has no such end.
    int32_t IdleSeconds = 60;
    // Where a running server says what its user should hear of (a relay's
    // threads call it); null: nowhere.
    std::function<void(const std::string& text)> Notice;
};

// Where a server's connection records and notices go: the program's own,
// the same for every mapping.
struct TMappingOutputs {
    std::shared_ptr<TConnectionSink> Log;                // null: nothing recorded
    std::function<void(const std::string& text)> Notice; // null: nowhere
};

class TMappingServer {
  public:
    virtual ~TMappingServer() = default;

    // Gives the server a mapping's settings whole, in one step that no
    // connection sees in part. A stopped server takes its endpoints too; a
    // running one keeps them and its open connections, and the connections
    // that come take the new target, name, idle time and allowed clients.
    void SetMappingSettings(const TMappingSettings& settings, const TMappingOutputs& outputs);

    virtual bool Active() const = 0;
    virtual void SetActive(bool value) = 0;
    // Begins the stop without waiting for it, so that several servers stop
    // at the same time; the stop or destruction that follows waits.
    virtual void RequestStop() = 0;
    virtual int32_t DefaultPort() const = 0;
    virtual void SetDefaultPort(int32_t port) = 0;
    // The port that the first endpoint listens on (useful with port 0).
    virtual int32_t BoundPort() const = 0;
    // Explicit endpoints; empty = every IPv4 address at DefaultPort.
    virtual std::vector<std::unique_ptr<TIdSocketHandle>>& ListenBindings() = 0;
    virtual const std::vector<std::unique_ptr<TIdSocketHandle>>& ListenBindings() const = 0;

    virtual std::string MappedHost() const = 0;
    virtual void SetMappedHost(const std::string& host) = 0;
    virtual int32_t MappedPort() const = 0;
    virtual void SetMappedPort(int32_t port) = 0;
    virtual void SetAllowFrom(const AllowList& list) = 0;
    virtual void SetConnectionLog(std::shared_ptr<TConnectionSink> log) = 0;
    virtual void SetMappingName(const std::string& name) = 0;
    virtual TMappedPortSettings Settings() const = 0;
    virtual void SetSettings(const TMappedPortSettings& settings) = 0;
};
