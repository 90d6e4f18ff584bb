#include "mapping/MapRecord.h"

#include "ini/IniFile.h"

std::unique_ptr<TMapItem> ReadMapItem(const TIniFile& ini, int section) {
    auto item = std::make_unique<TMapItem>();
    item->ItemName = ini.ReadString(section, "ItemName", "NoName");
    item->DefaultPort = ini.ReadInteger(section, "DefaultPort", 0);
    item->MappedHost = ini.ReadString(section, "MappedHost", "");
    item->MappedPort = ini.ReadInteger(section, "MappedPort", 0);
    item->Enabled = ini.ReadBool(section, "Enabled", false);
    return item;
}

void SetServerSettings(TIdMappedPortTCP& server, const TMapItem& item) {
    server.SetDefaultPort(item.DefaultPort);
    server.SetMappedHost(item.MappedHost);
    server.SetMappedPort(item.MappedPort);
}
