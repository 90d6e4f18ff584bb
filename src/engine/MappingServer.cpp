#include "engine/MappingServer.h"

#include "net/IdAddressText.h"

void TMappingServer::SetMappingSettings(const TMappingSettings& settings,
                                        const TMappingOutputs& outputs) {
    if (!Active()) {
        SetDefaultPort(settings.Port);
        // Each address of the list is one endpoint of the server, on its port.
        std::vector<std::unique_ptr<TIdSocketHandle>>& bindings = ListenBindings();
        bindings.clear();
        for (const sockets::IpAddress& address : settings.ListenAddresses) {
            auto endpoint = std::make_unique<TIdSocketHandle>();
            endpoint->IP = IdLookup::AddressText(address);
            endpoint->Port = settings.Port;
            bindings.push_back(std::move(endpoint));
        }
    }
    TMappedPortSettings snapshot = Settings();
    snapshot.MappedHost = settings.MappedHost;
    snapshot.MappedPort = settings.MappedPort;
    snapshot.MappingName = settings.Name;
    snapshot.IdleSeconds = settings.IdleSeconds;
    snapshot.AllowFrom = settings.AllowFrom.Empty()
                             ? nullptr
                             : std::make_shared<const AllowList>(settings.AllowFrom);
    snapshot.Log = outputs.Log;
    snapshot.Notice = outputs.Notice;
    SetSettings(snapshot);
}
