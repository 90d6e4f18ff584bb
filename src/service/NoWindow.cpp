#include "service/NoWindow.h"

#include "ini/IniFile.h"
#include "net/IdAddressText.h"
#include "rtl/Exception.h"
#include "rtl/IntText.h"
#include "rtl/Path.h"
#include "rtl/PlainText.h"
#include "service/EndRequest.h"
#include "service/FileFollow.h"
#include "service/InstanceLock.h"
#include "service/MappingReload.h"

#include <algorithm>
#include <exception>

namespace {

// A port as the server takes it: the low 16 bits.
std::string portText(int32_t port) {
    return rtl::IntToStr(static_cast<int32_t>(static_cast<uint32_t>(port) & 0xFFFF));
}

// The address that the server listens on: its first endpoint's, or every
// local address.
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
std::string protocolWord(const TMapItem& item) {
    return IsDatagramMapping(item) ? "udp " : "";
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

// A datagram mapping that drops new clients says so here, on its own
// thread, with the mapping's name in front.
TNoWindowRun::TNoWindowRun(std::ostream& lines) : m_lines(lines) {
    SetMappingsNotice([this](const std::string& text) { say(rtl::ControlsAsSpaces(text)); });
}

TNoWindowRun::~TNoWindowRun() {
    StopAll();
    SetMappingsNotice({});
}

void TNoWindowRun::say(const std::string& line) {
    std::lock_guard lock(m_linesLock);
    rtl::WriteLine(m_lines, line);
}

size_t TNoWindowRun::Load(const std::string& fileName) {
    const TIniFile ini(fileName);
    if (!ini.ReadError().empty())
        throw EMapFileReadError(fileName, ini.ReadError());
    for (int section = 0; section < ini.SectionCount(); ++section) {
        std::unique_ptr<TMapItem> item = ReadMapItem(ini, section);
        if (item->Enabled)
            m_mappings.push_back(Mapping{std::move(item), {}, {}, {}, {}});
    }
    return m_mappings.size();
}

std::chrono::milliseconds TNoWindowRun::StartDue(Clock::time_point now) {
    std::chrono::milliseconds next{-1};
    if (m_stopped)
        return next;
    for (Mapping& mapping : m_mappings) {
        const TMapItem& item = *mapping.item;
        if (mapping.givenUp || (item.Server && item.Server->Active()))
            continue;
        if (now >= mapping.nextTry)
            start(mapping, now);
        if (!mapping.givenUp && !mapping.item->Server->Active()) {
            const auto wait =
                std::max(std::chrono::ceil<std::chrono::milliseconds>(mapping.nextTry - now),
                         std::chrono::milliseconds{0});
            if (next.count() < 0 || wait < next)
                next = wait;
        }
    }
    return next;
}

bool TNoWindowRun::AllGivenUp() const {
    return std::all_of(m_mappings.begin(), m_mappings.end(),
                       [](const Mapping& mapping) { return mapping.givenUp; });
}

void TNoWindowRun::start(Mapping& mapping, Clock::time_point now) {
    TMapItem& item = *mapping.item;
    TMappingServer& server = MappingServerFor(item);
    SetServerSettings(server, item);
    try {
        SetServerAccess(server, item);
    } catch (const std::exception& e) {
        say(rtl::ControlsAsSpaces(item.ItemName) + ": not started: " + oneLine(e.what()));
        mapping.givenUp = true;
        mapping.failure = e.what();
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
            say(rtl::ControlsAsSpaces(item.ItemName) + ": cannot listen on " + protocolWord(item) +
                listenEndpoints(server, portText(item.DefaultPort)) + ", trying again: " + message);
            mapping.lastFailure = message;
        }
        return;
    }
    say(rtl::ControlsAsSpaces(item.ItemName) + ": listening on " + protocolWord(item) +
        listenEndpoints(server, std::to_string(server.BoundPort())) + ", relaying to " +
        IdLookup::HostPortText(rtl::ControlsAsSpaces(item.MappedHost), portText(item.MappedPort)));
    mapping.lastFailure.clear();
    mapping.failure.clear();
    mapping.delay = {};
}

std::string TNoWindowRun::Reload(const std::string& fileName, Clock::time_point now, bool settled,
                                 bool onlyChanged) {
    return TMappingReload(*this).Apply(fileName, now, settled, onlyChanged);
}

// Every server is told first, so that their connections end at the same
// time and the end takes as long as the slowest mapping, not their sum.
void TNoWindowRun::StopAll() {
    m_stopped = true;
    for (Mapping& mapping : m_mappings)
        if (mapping.item->Server)
            mapping.item->Server->RequestStop();
    for (Mapping& mapping : m_mappings)
        mapping.item->Server.reset();
}

std::vector<TMappingState> TNoWindowRun::States() const {
    std::vector<TMappingState> states;
    for (const Mapping& mapping : m_mappings) {
        const TMapItem& item = *mapping.item;
        const bool active = item.Server && item.Server->Active();
        states.push_back({MappingEndpoint(item), item.ItemName, active,
                          active ? std::string() : mapping.failure});
    }
    return states;
}

int RunWithoutWindow(const std::string& fileName, std::ostream& lines,
                     const std::function<void()>& beforeMappings,
                     const std::function<void()>& afterMappings) {
    TNoWindowRun run(lines);
    const auto stop = [&] {
        run.StopAll();
        if (afterMappings)
            afterMappings();
    };
    // before the first server, whose threads must leave the requests to Wait
    TEndRequest end(stop);
    // The watch begins before the first read, so that an edit made while the
    // mappings start is followed too rather than missed until the next one.
    TFileFollow follow(
        run, fileName, InstanceKey(FullMappingPath(fileName)), [&end] { end.Wake(); }, lines);
    try {
        if (run.Load(fileName) == 0) {
            rtl::WriteLine(lines, "No enabled mapping in \"" + rtl::ShownPath(fileName) + "\".");
            return 1;
        }
    } catch (const rtl::Exception& e) {
        rtl::WriteLine(lines, e.Message());
        return 1;
    }
    if (beforeMappings)
        beforeMappings();
    // A program that can never relay ends with a failure at the start, so
    // that a service manager shows it failed rather than running; later, an
    // edit of the file that leaves nothing running is waited out, since the
    // next edit may mend it.
    const std::chrono::milliseconds first = run.StartDue();
    if (run.AllGivenUp()) {
        rtl::WriteLine(lines,
                       "No enabled mapping in \"" + rtl::ShownPath(fileName) + "\" can start.");
        stop();
        return 1;
    }
    std::chrono::milliseconds next = first;
    while (!end.Wait(follow.NextWait(next, TNoWindowRun::Clock::now()))) {
        follow.Step(TNoWindowRun::Clock::now());
        next = run.StartDue();
    }
    stop();
    end.Done();
    return 0;
}
