#pragma once
// One mapping's record, read from a section of the mapping file, and the
// settings that it gives its server: the part of the mapping layer that
// needs no desktop layer, so that the program without its window shares it
// with the windows. Main thread only.

#include "engine/IdMappedPortTCP.h"
#include "engine/IdMappedPortUDP.h"
#include "engine/MappingSettings.h"
#include "rtl/Exception.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TIniFile;

struct TMapItem {
    std::string ItemName;
    int32_t DefaultPort = 0;
    std::string MappedHost;
    int32_t MappedPort = 0;
    bool Enabled = false;                   // the user's choice, not whether the server runs
    std::unique_ptr<TMappingServer> Server; // of the record's protocol
    // Who may connect, as the file gives them (no window shows them): the
    // one local address to listen on (empty: every local IPv4 address) and
    // the clients allowed (empty: everyone). Read at each start, which they
    // stop when they cannot be read. After the server, so that a record
    // written as the five settings and its server stays as it was.
    std::string ListenAddress{};
    std::string AllowFrom{};
    // When the file gives ListenAddress or AllowFrom more than once for the
    // mapping (twice in its section, or in another section of the same
    // name, which some readers take as one): why the mapping does not start,
    // and every value that the file gave each of the two, in file order,
    // which the save writes in place of the two above, so that the next
    // start refuses the mapping again instead of choosing one value for the
    // user. Empty otherwise.
    std::string AccessConflict{};
    std::vector<std::string> ListenAddressGiven{};
    std::vector<std::string> AllowFromGiven{};
    // The relay's protocol and a datagram flow's idle time, as the file
    // gives them: empty when absent (a stream mapping; 60 seconds). Read at
    // each start, which they stop when they cannot be read; written back
    // only when given.
    std::string Protocol{};
    std::string IdleSeconds{};
    // The name of the section that the record was read from; empty for a
    // mapping made in the window. Not a setting: never copied or compared.
    std::string Section{};
};

// Copies every setting that the file holds (all but Server and Section).
void CopyMapSettings(TMapItem& target, const TMapItem& source);

// Whether the two hold the same value for every setting that the file holds.
bool SameMapSettings(const TMapItem& a, const TMapItem& b);

// Whether the record relays datagrams: its Protocol is "UDP" (any case).
bool IsDatagramMapping(const TMapItem& item);

// The record's server: the one it has when that relays datagrams or
// streams as asked, otherwise a new one (the old one, stopped first, is
// freed).
TMappingServer& MappingServerFor(TMapItem& item, bool datagrams);

// "5353" for a stream mapping, "5353/udp" for a datagram one: the port as
// the window's list and the program's lines show it.
std::string PortText(const TMapItem& item, int32_t port);

// The record of the section at that place of the file, each key with its
// default when absent or unreadable, the first of a key given twice; no
// server yet. ListenAddress and AllowFrom given twice set AccessConflict.
std::unique_ptr<TMapItem> ReadMapItem(const TIniFile& ini, int section);

// What the program makes of a record: its settings, each key that cannot be
// read at its default (absent keys too), and why the mapping cannot start,
// the message of the first such key; empty when every key can be read.
// The keys are checked in this order: a Protocol other than TCP or UDP, a
// datagram mapping's IdleSeconds that is no whole number from 1 to 86400, a
// MappedHost with a bracket that is not around a whole IPv6 address, an
// AccessConflict, a ListenAddress and an AllowFrom that cannot be read
// ('Invalid Protocol value "<value>".', or the conflict's own message), so
// that a mapping never listens wider or admits more than asked.
struct TMappingReading {
    TMappingSettings Settings;
    std::string Fault;
    friend bool operator==(const TMappingReading&, const TMappingReading&) = default;
};
TMappingReading ReadMappingSettings(const TMapItem& item);

// Gives the server the settings whole, with the program's connection log
// and notice (TMappingServer::SetMappingSettings).
void SetServerSettings(TMappingServer& server, const TMappingSettings& settings);

// The connection log that SetServerSettings gives every server from then
// on; none (the initial state) records nothing. Set before the first start.
void SetMappingsConnectionLog(std::shared_ptr<TConnectionSink> log);

// Where SetServerSettings has every server from then on say what its user
// should hear of while it runs (a datagram mapping's drops); none (the
// initial state): nowhere. Called on the servers' threads.
void SetMappingsNotice(std::function<void(const std::string& text)> notice);

// One rtl::Exception of the lines ("name: message", one a failed start), one
// line each; nothing when there are none.
void RaiseMapItemFailures(const std::vector<std::string>& lines);

// A mapping file that is there but could not be read: 'Could not read
// "<file>": <the system's reason>.'. Taken for a file without mappings, it
// would be written over at the next save.
class EMapFileReadError : public rtl::Exception {
  public:
    EMapFileReadError(const std::string& fileName, const std::string& reason);
};
