#include "mapping/MapRecord.h"

#include "engine/AllowList.h"
#include "ini/IniFile.h"
#include "rtl/Exception.h"

namespace {

[[noreturn]] void raiseInvalidValue(const char* key, const std::string& value) {
    throw rtl::Exception(std::string("Invalid ") + key + " value \"" + value + "\".");
}

// Set on the main thread before any mapping starts, read by each start.
std::shared_ptr<TConnectionSink>& mappingsLog() {
    static std::shared_ptr<TConnectionSink> log;
    return log;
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
    item->ListenAddress = ini.ReadString(section, "ListenAddress", "");
    item->AllowFrom = ini.ReadString(section, "AllowFrom", "");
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
    if (!item.ListenAddress.empty()) {
        if (!ParsePlainAddress(item.ListenAddress))
            raiseInvalidValue("ListenAddress", item.ListenAddress);
        auto endpoint = std::make_unique<TIdSocketHandle>();
        endpoint->IP = item.ListenAddress;
        endpoint->Port = item.DefaultPort;
        server.Bindings.push_back(std::move(endpoint));
    }
    const auto allowed = AllowList::Parse(item.AllowFrom);
    if (!allowed)
        raiseInvalidValue("AllowFrom", item.AllowFrom);
    server.SetAllowFrom(*allowed);
}
