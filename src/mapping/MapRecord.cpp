#include "mapping/MapRecord.h"

#include "engine/AllowList.h"
#include "ini/IniFile.h"
#include "net/IdAddressText.h"
#include "net/IdResolveHost.h"
#include "rtl/Exception.h"
#include "rtl/IntText.h"
#include "rtl/Path.h"

#include <algorithm>
#include <iterator>

namespace {

[[noreturn]] void raiseInvalidValue(const char* key, const std::string& value) {
    throw rtl::Exception(std::string("Invalid ") + key + " value \"" + value + "\".");
}

// Set on the main thread before any mapping starts, read by each start.
std::shared_ptr<TConnectionSink>& mappingsLog() {
    static std::shared_ptr<TConnectionSink> log;
    return log;
}

std::function<void(const std::string&)>& mappingsNotice() {
    static std::function<void(const std::string&)> notice;
    return notice;
}

// ASCII letters alike in either case, as the file's keys are.
bool sameText(const std::string& text, const char* word) {
    const std::string_view other(word);
    return std::equal(text.begin(), text.end(), other.begin(), other.end(), [](char a, char b) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return lower(a) == lower(b);
    });
}

constexpr int32_t kDefaultIdleSeconds = 60;
constexpr int32_t kLongestIdleSeconds = 86400;

// Protocol as the user may write it: absent, empty or TCP (any case) is a
// stream mapping, UDP a datagram one; anything else stops the start.
bool knownProtocol(const std::string& protocol) {
    return protocol.empty() || sameText(protocol, "TCP") || sameText(protocol, "UDP");
}

// The settings that only a datagram mapping reads.
void checkProtocolKeys(const TMapItem& item) {
    if (!knownProtocol(item.Protocol))
        raiseInvalidValue("Protocol", item.Protocol);
    if (IsDatagramMapping(item) && !IdleSecondsOf(item))
        raiseInvalidValue("IdleSeconds", item.IdleSeconds);
}

constexpr const char* kAccessKeys[] = {"ListenAddress", "AllowFrom"};

// A key written twice in a section, or in two sections of one name, may
// narrow the access in the line that a reader of the first value would not
// see: the mapping keeps every value and does not start.
void readAccessKeys(const TIniFile& ini, int section, TMapItem& item) {
    item.ListenAddress = ini.ReadString(section, "ListenAddress", "");
    item.AllowFrom = ini.ReadString(section, "AllowFrom", "");
    const std::string& name = ini.SectionName(section);
    const std::vector<int> namesakes = ini.SectionsNamed(name);
    std::vector<std::string> given[std::size(kAccessKeys)];
    for (size_t key = 0; key < std::size(kAccessKeys); ++key) {
        for (const int other : namesakes) {
            for (std::string& value : ini.ReadAllValues(other, kAccessKeys[key]))
                given[key].push_back(std::move(value));
        }
        if (!item.AccessConflict.empty() || given[key].empty())
            continue;
        if (ini.ReadAllValues(section, kAccessKeys[key]).size() > 1)
            item.AccessConflict = std::string(kAccessKeys[key]) +
                                  " is given more than once in section [" + name + "].";
        else if (namesakes.size() > 1)
            item.AccessConflict =
                "Section [" + name + "] appears more than once and gives " + kAccessKeys[key] + ".";
    }
    if (item.AccessConflict.empty())
        return;
    item.ListenAddressGiven = std::move(given[0]);
    item.AllowFromGiven = std::move(given[1]);
}

} // namespace

void SetMappingsConnectionLog(std::shared_ptr<TConnectionSink> log) {
    mappingsLog() = std::move(log);
}

void SetMappingsNotice(std::function<void(const std::string& text)> notice) {
    mappingsNotice() = std::move(notice);
}

bool IsDatagramMapping(const TMapItem& item) {
    return sameText(item.Protocol, "UDP");
}

std::optional<int32_t> IdleSecondsOf(const TMapItem& item) {
    if (item.IdleSeconds.empty())
        return kDefaultIdleSeconds;
    const std::optional<int32_t> seconds = rtl::TryStrToInt(item.IdleSeconds);
    if (!seconds || *seconds < 1 || *seconds > kLongestIdleSeconds)
        return std::nullopt;
    return seconds;
}

std::string PortText(const TMapItem& item, int32_t port) {
    return rtl::IntToStr(port) + (IsDatagramMapping(item) ? "/udp" : "");
}

TMappingServer& MappingServerFor(TMapItem& item) {
    const bool datagrams = IsDatagramMapping(item);
    if (item.Server && (dynamic_cast<TIdMappedPortUDP*>(item.Server.get()) != nullptr) == datagrams)
        return *item.Server;
    item.Server.reset(); // stops the other protocol's server before its port is wanted
    if (datagrams)
        item.Server = std::make_unique<TIdMappedPortUDP>();
    else
        item.Server = std::make_unique<TIdMappedPortTCP>();
    return *item.Server;
}

std::unique_ptr<TMapItem> ReadMapItem(const TIniFile& ini, int section) {
    auto item = std::make_unique<TMapItem>();
    item->ItemName = ini.ReadString(section, "ItemName", "NoName");
    item->DefaultPort = ini.ReadInteger(section, "DefaultPort", 0);
    item->MappedHost = ini.ReadString(section, "MappedHost", "");
    item->MappedPort = ini.ReadInteger(section, "MappedPort", 0);
    item->Enabled = ini.ReadBool(section, "Enabled", false);
    readAccessKeys(ini, section, *item);
    item->Protocol = ini.ReadString(section, "Protocol", "");
    item->IdleSeconds = ini.ReadString(section, "IdleSeconds", "");
    item->Section = ini.SectionName(section);
    return item;
}

void CopyMapSettings(TMapItem& target, const TMapItem& source) {
    target.ItemName = source.ItemName;
    target.DefaultPort = source.DefaultPort;
    target.MappedHost = source.MappedHost;
    target.MappedPort = source.MappedPort;
    target.Enabled = source.Enabled;
    target.ListenAddress = source.ListenAddress;
    target.AllowFrom = source.AllowFrom;
    target.AccessConflict = source.AccessConflict;
    target.ListenAddressGiven = source.ListenAddressGiven;
    target.AllowFromGiven = source.AllowFromGiven;
    target.Protocol = source.Protocol;
    target.IdleSeconds = source.IdleSeconds;
}

bool SameMapSettings(const TMapItem& a, const TMapItem& b) {
    return a.ItemName == b.ItemName && a.DefaultPort == b.DefaultPort &&
           a.MappedHost == b.MappedHost && a.MappedPort == b.MappedPort && a.Enabled == b.Enabled &&
           a.ListenAddress == b.ListenAddress && a.AllowFrom == b.AllowFrom &&
           a.AccessConflict == b.AccessConflict && a.ListenAddressGiven == b.ListenAddressGiven &&
           a.AllowFromGiven == b.AllowFromGiven && a.Protocol == b.Protocol &&
           a.IdleSeconds == b.IdleSeconds;
}

void SetServerSettings(TMappingServer& server, const TMapItem& item) {
    server.SetDefaultPort(item.DefaultPort);
    TMappedPortSettings settings = server.Settings();
    settings.MappedHost = item.MappedHost;
    settings.MappedPort = item.MappedPort;
    settings.MappingName = item.ItemName;
    settings.Log = mappingsLog();
    settings.IdleSeconds = IdleSecondsOf(item).value_or(kDefaultIdleSeconds);
    settings.Notice = mappingsNotice();
    server.SetSettings(settings);
}

void SetServerAccess(TMappingServer& server, const TMapItem& item) {
    checkProtocolKeys(item);
    // refused here with the mapping's name rather than by every connection's
    // lookup, which would close each one unseen
    if (!IdLookup::IsHostText(item.MappedHost))
        raiseInvalidValue("MappedHost", item.MappedHost);
    std::vector<std::unique_ptr<TIdSocketHandle>>& bindings = server.ListenBindings();
    bindings.clear();
    if (!item.AccessConflict.empty())
        throw rtl::Exception(item.AccessConflict);
    if (!item.ListenAddress.empty()) {
        // Each address of the list is one endpoint of the server, on its port.
        const auto addresses = ParseListenAddresses(item.ListenAddress);
        if (!addresses)
            raiseInvalidValue("ListenAddress", item.ListenAddress);
        for (const sockets::IpAddress& address : *addresses) {
            auto endpoint = std::make_unique<TIdSocketHandle>();
            endpoint->IP = IdLookup::AddressText(address);
            endpoint->Port = item.DefaultPort;
            bindings.push_back(std::move(endpoint));
        }
    }
    const auto allowed = AllowList::Parse(item.AllowFrom);
    if (!allowed)
        raiseInvalidValue("AllowFrom", item.AllowFrom);
    server.SetAllowFrom(*allowed);
}

void ChangeServerSettings(TMappingServer& server, const TMapItem& item) {
    checkProtocolKeys(item);
    if (!item.AccessConflict.empty())
        throw rtl::Exception(item.AccessConflict);
    const auto allowed = AllowList::Parse(item.AllowFrom);
    if (!allowed)
        raiseInvalidValue("AllowFrom", item.AllowFrom);
    TMappedPortSettings settings = server.Settings();
    settings.MappedHost = item.MappedHost;
    settings.MappedPort = item.MappedPort;
    settings.MappingName = item.ItemName;
    settings.IdleSeconds = IdleSecondsOf(item).value_or(settings.IdleSeconds);
    settings.AllowFrom = allowed->Empty() ? nullptr : std::make_shared<const AllowList>(*allowed);
    server.SetSettings(settings);
}

EMapFileReadError::EMapFileReadError(const std::string& fileName, const std::string& reason)
    : rtl::Exception("Could not read \"" + rtl::ShownPath(fileName) + "\": " + reason + ".") {}
