#pragma once
// What a program without its window tells the window about its mappings
// (the "status" request of the service channel): each enabled mapping of
// the file, in file order, with whether it listens and why its last start
// failed. Also how a mapping of the file is told apart from another: by
// the endpoint that it listens on, which the window and the reload share.

#include "mapping/MapRecord.h"

#include <optional>
#include <string>
#include <vector>

// The request that asks for the status; its answer is StatusText.
inline constexpr const char* kStatusRequest = "status";

struct TMappingState {
    std::string Endpoint; // MappingEndpoint of its record
    std::string Name;
    bool Active = false;
    // The message of the failure that keeps it from listening, as its start
    // raised it (line breaks and all); empty while it listens.
    std::string Failure;
};

// "0.0.0.0:8080": where the mapping listens as the server takes its
// settings (TMappingSettings::Endpoint of the record's reading), no address
// and 0.0.0.0 being both every local address, and the port's low 16 bits.
std::string MappingEndpoint(const TMapItem& item);

// A line of the count, then one line a mapping: "active" or "down", the
// endpoint, the name and the failure, separated by tabs; each of these
// three with "\", tabs and line breaks escaped, so that any value (an
// unreadable ListenAddress is in the endpoint as written) travels whole.
std::string StatusText(const std::vector<TMappingState>& states);
// Nothing for a text that is not a whole status (the answer of a program
// that knows no such request, or one cut short).
std::optional<std::vector<TMappingState>> ReadStatusText(const std::string& text);

// A mapping as the pairing sees it.
struct TMappingKey {
    std::string Endpoint;
    std::string Name;
};

// For each wanted mapping, in order, the one of those there that it is
// (-1: none): the same endpoint, those of the same name paired first, then
// the rest in order, each one there taken once.
std::vector<int> PairMappings(const std::vector<TMappingKey>& wanted,
                              const std::vector<TMappingKey>& there);
