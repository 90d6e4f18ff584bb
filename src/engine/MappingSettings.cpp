#include "engine/MappingSettings.h"

#include "net/IdAddressText.h"

#include <cstdint>

bool operator==(const TMappingSettings& a, const TMappingSettings& b) {
    return a.Name == b.Name && a.Enabled == b.Enabled && a.Endpoint == b.Endpoint &&
           a.ListenAddressText == b.ListenAddressText && a.MappedHost == b.MappedHost &&
           a.MappedPort == b.MappedPort && a.AllowFromText == b.AllowFromText &&
           a.IdleSeconds == b.IdleSeconds;
}

TMappingChanges ChangesBetween(const TMappingSettings& was, const TMappingSettings& now) {
    TMappingChanges changes;
    changes.Name = was.Name != now.Name;
    changes.Enabled = was.Enabled != now.Enabled;
    changes.Endpoint = was.Endpoint != now.Endpoint;
    changes.Target = TargetText(was) != TargetText(now);
    changes.Access = was.AllowFromText != now.AllowFromText;
    changes.IdleTime = now.Datagrams && was.IdleSeconds != now.IdleSeconds;
    return changes;
}

std::string PortNumberText(int32_t port) {
    return std::to_string(static_cast<uint32_t>(port) & 0xFFFF);
}

std::string EndpointText(bool datagrams, const std::vector<sockets::IpAddress>& addresses,
                         int32_t port) {
    const std::string portText = PortNumberText(port);
    std::string text = datagrams ? "udp " : "";
    if (addresses.empty())
        return text + "0.0.0.0:" + portText;
    const size_t start = text.size();
    for (const sockets::IpAddress& address : addresses) {
        if (text.size() > start)
            text += ", ";
        text += IdLookup::HostText(address);
        text += ":";
        text += portText;
    }
    return text;
}

std::string TargetText(const TMappingSettings& settings) {
    return IdLookup::HostPortText(settings.MappedHost, PortNumberText(settings.MappedPort));
}
