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

std::string invalidValue(const char* key, const std::string& value) {
    return std::string("Invalid ") + key + " value \"" + value + "\".";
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

constexpr int32_t kLongestIdleSeconds = 86400;

// Protocol as the user may write it: absent, empty or TCP (any case) is a
// stream mapping, UDP a datagram one; anything else stops the start.
bool knownProtocol(const std::string& protocol) {
    return protocol.empty() || sameText(protocol, "TCP") || sameText(protocol, "UDP");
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

// The idle time that IdleSeconds gives, or nothing when it cannot be read
// (absent: 60).
std::optional<int32_t> idleSecondsOf(const TMapItem& item) {
    if (item.IdleSeconds.empty())
        return TMappingSettings::kDefaultIdleSeconds;
    const std::optional<int32_t> seconds = rtl::TryStrToInt(item.IdleSeconds);
    if (!seconds || *seconds < 1 || *seconds > kLongestIdleSeconds)
        return std::nullopt;
    return seconds;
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

std::string PortText(const TMapItem& item, int32_t port) {
    return rtl::IntToStr(port) + (IsDatagramMapping(item) ? "/udp" : "");
}

TMappingServer& MappingServerFor(TMapItem& item, bool datagrams) {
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

namespace {

void noteFault(TMappingReading& reading, std::string message) {
    if (reading.Fault.empty())
        reading.Fault = std::move(message);
}

// The addresses to listen on and the endpoint that they make with the
// protocol and the port.
void readEndpoint(const TMapItem& item, TMappingReading& reading) {
    TMappingSettings& settings = reading.Settings;
    settings.Endpoint = EndpointText(settings.Datagrams, {}, item.DefaultPort);
    if (item.ListenAddress.empty())
        return;
    const auto addresses = ParseListenAddresses(item.ListenAddress);
    if (addresses) {
        settings.ListenAddresses = *addresses;
        settings.Endpoint = EndpointText(settings.Datagrams, *addresses, item.DefaultPort);
        return;
    }
    noteFault(reading, invalidValue("ListenAddress", item.ListenAddress));
    // as written: it stops the start anyway
    settings.Endpoint = std::string(settings.Datagrams ? "udp " : "") + item.ListenAddress + ":" +
                        PortNumberText(item.DefaultPort);
}

} // namespace

// Every key is read here and nowhere else; the first that cannot be read is
// the one that the mapping's refusal names.
TMappingReading ReadMappingSettings(const TMapItem& item) {
    TMappingReading reading;
    TMappingSettings& settings = reading.Settings;
    settings.Name = item.ItemName;
    settings.Enabled = item.Enabled;
    settings.Datagrams = IsDatagramMapping(item);
    settings.Port = item.DefaultPort;
    settings.MappedHost = item.MappedHost;
    settings.MappedPort = item.MappedPort;
    settings.ListenAddressText = item.ListenAddress;
    settings.AllowFromText = item.AllowFrom;
    if (!knownProtocol(item.Protocol))
        noteFault(reading, invalidValue("Protocol", item.Protocol));
    if (settings.Datagrams) {
        const std::optional<int32_t> idle = idleSecondsOf(item);
        if (idle)
            settings.IdleSeconds = *idle;
        else
            noteFault(reading, invalidValue("IdleSeconds", item.IdleSeconds));
    }
    // refused here with the mapping's name rather than by every connection's
    // lookup, which would close each one unseen
    if (!IdLookup::IsHostText(item.MappedHost))
        noteFault(reading, invalidValue("MappedHost", item.MappedHost));
    if (!item.AccessConflict.empty())
        noteFault(reading, item.AccessConflict);
    readEndpoint(item, reading);
    const std::optional<AllowList> allowed = AllowList::Parse(item.AllowFrom);
    if (allowed)
        settings.AllowFrom = *allowed;
    else
        noteFault(reading, invalidValue("AllowFrom", item.AllowFrom));
    return reading;
}

void SetServerSettings(TMappingServer& server, const TMappingSettings& settings) {
    server.SetMappingSettings(settings, {mappingsLog(), mappingsNotice()});
}

void RaiseMapItemFailures(const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    std::string text = lines.front();
    for (size_t i = 1; i < lines.size(); ++i)
        text += "\n" + lines[i];
    throw rtl::Exception(text);
}

EMapFileReadError::EMapFileReadError(const std::string& fileName, const std::string& reason)
    : rtl::Exception("Could not read \"" + rtl::ShownPath(fileName) + "\": " + reason + ".") {}
