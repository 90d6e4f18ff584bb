#include "service/RunningMapping.h"

#include "net/IdAddressText.h"
#include "rtl/PlainText.h"

#include <algorithm>
#include <exception>

namespace {

// Every endpoint of the server on port, in its list's order, an IPv6 one in
// brackets: "0.0.0.0:5173", "127.0.0.1:5173 and [::1]:5173".
std::string listenEndpoints(const TMappingServer& server, const std::string& port) {
    const std::vector<std::unique_ptr<TIdSocketHandle>>& bindings = server.ListenBindings();
    if (bindings.empty())
        return "0.0.0.0:" + port;
    std::string text;
    for (const auto& binding : bindings)
        text += (text.empty() ? "" : " and ") +
                IdLookup::HostPortText(binding->IP.empty() ? "0.0.0.0" : binding->IP, port);
    return text;
}

// A datagram mapping says so before its address; a stream mapping's line is
// as it always was.
std::string protocolWord(const TMappingSettings& settings) {
    return settings.Datagrams ? "udp " : "";
}

// One line per message: a socket error's text follows its number on a line
// of its own; each run of line breaks becomes one space.
std::string oneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const bool lineBreak = c == '\r' || c == '\n';
        if (!lineBreak)
            line.push_back(c);
        else if (line.empty() || line.back() != ' ')
            line.push_back(' ');
    }
    return line;
}

} // namespace

void TRunningMappings::Say(const std::string& line) {
    std::lock_guard lock(m_linesLock);
    rtl::WriteLine(m_lines, line);
}

void TRunningMappings::Start(TRunningMapping& mapping, Clock::time_point now) {
    const TMappingSettings& settings = mapping.reading.Settings;
    const std::string name = rtl::ControlsAsSpaces(settings.Name);
    TMappingServer& server = MappingServerFor(*mapping.item, settings.Datagrams);
    SetServerSettings(server, settings);
    if (!mapping.reading.Fault.empty()) {
        Say(name + ": not started: " + oneLine(mapping.reading.Fault));
        mapping.givenUp = true;
        mapping.failure = mapping.reading.Fault;
        return;
    }
    try {
        server.SetActive(true);
    } catch (const std::exception& e) {
        mapping.delay =
            mapping.delay.count() == 0 ? kFirstRetry : std::min(mapping.delay * 2, kLongestRetry);
        mapping.nextTry = now + mapping.delay;
        mapping.failure = e.what();
        const std::string message = oneLine(e.what());
        if (message != mapping.lastFailure) {
            Say(name + ": cannot listen on " + protocolWord(settings) +
                listenEndpoints(server, PortNumberText(settings.Port)) +
                ", trying again: " + message);
            mapping.lastFailure = message;
        }
        return;
    }
    Say(name + ": listening on " + protocolWord(settings) +
        listenEndpoints(server, std::to_string(server.BoundPort())) + ", relaying to " +
        rtl::ControlsAsSpaces(TargetText(settings)));
    mapping.lastFailure.clear();
    mapping.failure.clear();
    mapping.delay = {};
}
