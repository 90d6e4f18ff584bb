#include "mapping/MapRecord.h"

#include "engine/AllowList.h"
#include "ini/IniFile.h"
#include "net/IdAddressText.h"
#include "rtl/Exception.h"
#include "rtl/Path.h"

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

std::unique_ptr<TMapItem> ReadMapItem(const TIniFile& ini, int section) {
    auto item = std::make_unique<TMapItem>();
    item->ItemName = ini.ReadString(section, "ItemName", "NoName");
    item->DefaultPort = ini.ReadInteger(section, "DefaultPort", 0);
    item->MappedHost = ini.ReadString(section, "MappedHost", "");
    item->MappedPort = ini.ReadInteger(section, "MappedPort", 0);
    item->Enabled = ini.ReadBool(section, "Enabled", false);
    readAccessKeys(ini, section, *item);
    return item;
}

void SetServerSettings(TIdMappedPortTCP& server, const TMapItem& item) {
    server.SetDefaultPort(item.DefaultPort);
    server.SetMappedHost(item.MappedHost);
    server.SetMappedPort(item.MappedPort);
    server.SetMappingName(item.ItemName);
    server.SetConnectionLog(mappingsLog());
}

void SetServerAccess(TIdMappedPortTCP& server, const TMapItem& item) {
    server.Bindings.clear();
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
            server.Bindings.push_back(std::move(endpoint));
        }
    }
    const auto allowed = AllowList::Parse(item.AllowFrom);
    if (!allowed)
        raiseInvalidValue("AllowFrom", item.AllowFrom);
    server.SetAllowFrom(*allowed);
}

EMapFileReadError::EMapFileReadError(const std::string& fileName, const std::string& reason)
    : rtl::Exception("Could not read \"" + rtl::ShownPath(fileName) + "\": " + reason + ".") {}
