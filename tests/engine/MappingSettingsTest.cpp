// Two values of one mapping: equal when a server runs them alike, and the
// difference named as the reload's lines say it.

#include "engine/MappingSettings.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TMappingSettings webMapping() {
    TMappingSettings settings;
    settings.Name = "Web";
    settings.Enabled = true;
    settings.Port = 8080;
    settings.Endpoint = EndpointText(false, {}, 8080);
    settings.MappedHost = "127.0.0.1";
    settings.MappedPort = 80;
    return settings;
}

TEST(MappingSettings, EqualityAndTheNamedDifference) {
    const struct {
        const char* what;
        std::function<void(TMappingSettings&)> change;
        bool equal;
        TMappingChanges named;
    } cases[] = {
        {"nothing", [](TMappingSettings&) {}, true, {}},
        {"the name", [](TMappingSettings& s) { s.Name = "Www"; }, false, {.Name = true}},
        {"enabled", [](TMappingSettings& s) { s.Enabled = false; }, false, {.Enabled = true}},
        {"the endpoint",
         [](TMappingSettings& s) { s.Endpoint = EndpointText(false, {}, 8081); },
         false,
         {.Endpoint = true}},
        {"the host", [](TMappingSettings& s) { s.MappedHost = "::1"; }, false, {.Target = true}},
        {"the port", [](TMappingSettings& s) { s.MappedPort = 81; }, false, {.Target = true}},
        // the relay connects to the same port: nothing to say, but the value differs
        {"the port beyond 16 bits",
         [](TMappingSettings& s) { s.MappedPort = 65536 + 80; },
         false,
         {}},
        // the same addresses written anew: an edit all the same
        {"the addresses as written",
         [](TMappingSettings& s) { s.ListenAddressText = "0.0.0.0"; },
         false,
         {}},
        {"the allowed clients",
         [](TMappingSettings& s) { s.AllowFromText = "127.0.0.1"; },
         false,
         {.Access = true}},
        // a stream mapping has no idle time to speak of
        {"the idle time", [](TMappingSettings& s) { s.IdleSeconds = 5; }, false, {}},
        // the endpoint stands for the listening port, which counts by its low 16 bits
        {"the port as written", [](TMappingSettings& s) { s.Port = 65536 + 8080; }, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMappingSettings changed = webMapping();
        c.change(changed);
        EXPECT_EQ(changed == webMapping(), c.equal);
        const TMappingChanges named = ChangesBetween(webMapping(), changed);
        EXPECT_EQ(named.Name, c.named.Name);
        EXPECT_EQ(named.Enabled, c.named.Enabled);
        EXPECT_EQ(named.Endpoint, c.named.Endpoint);
        EXPECT_EQ(named.Target, c.named.Target);
        EXPECT_EQ(named.Access, c.named.Access);
        EXPECT_EQ(named.IdleTime, c.named.IdleTime);
    }
}

TEST(MappingSettings, ADatagramMappingsIdleTimeIsNamed) {
    TMappingSettings was = webMapping();
    was.Datagrams = true;
    TMappingSettings now = was;
    now.IdleSeconds = 5;
    EXPECT_FALSE(now == was);
    EXPECT_TRUE(ChangesBetween(was, now).IdleTime);
    EXPECT_EQ(TargetText(now), "127.0.0.1:80");
}

TEST(MappingSettings, TheEndpointTextNamesTheProtocolEachAddressAndThePort) {
    const sockets::IpAddress v4 = sockets::IpAddress::V4(0x7F000001);
    const sockets::IpAddress v6 = sockets::IpAddress::Loopback(sockets::Family::kIPv6);
    EXPECT_EQ(EndpointText(false, {}, 8080), "0.0.0.0:8080");
    EXPECT_EQ(EndpointText(true, {v4, v6}, 65536 + 53), "udp 127.0.0.1:53, [::1]:53");
}

} // namespace
