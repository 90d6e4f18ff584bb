#include "engine/ConnectionLog.h"

#include "rtl/LocalTime.h"
#include "rtl/Path.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

int64_t secondsOf(const std::tm& time) {
    return daysFromCivil(time.tm_year + 1900, static_cast<unsigned>(time.tm_mon + 1),
                         static_cast<unsigned>(time.tm_mday)) *
               86400 +
           time.tm_hour * 3600 + time.tm_min * 60 + time.tm_sec;
}

// 2026-12-13T01:52:07.123+01:00, in local time.
std::string isoTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(when.time_since_epoch());
    auto whole = floor<seconds>(sinceEpoch);
    const auto millis = static_cast<int>((sinceEpoch - whole).count());
    std::tm local{}, utc{};
    if (!rtl::BrokenDownTime(static_cast<std::time_t>(whole.count()), local, utc))
        return "-";
    const int64_t offset = (secondsOf(local) - secondsOf(utc)) / 60;
    const int64_t offsetMinutes = offset < 0 ? -offset : offset;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, millis, offset < 0 ? '-' : '+',
                  static_cast<int>(offsetMinutes / 60), static_cast<int>(offsetMinutes % 60));
    return text;
}

std::string secondsText(std::chrono::steady_clock::duration duration) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(millis / 1000),
                  static_cast<long long>(millis % 1000));
    return text;
}

} // namespace

const char* ConnectionEndText(TConnectionEnd end) {
    switch (end) {
    case TConnectionEnd::ClientClosed:
        return "client closed";
    case TConnectionEnd::TargetClosed:
        return "target closed";
    case TConnectionEnd::ClientReset:
        return "client reset";
    case TConnectionEnd::TargetReset:
        return "target reset";
    case TConnectionEnd::TargetRefused:
        return "target refused";
    case TConnectionEnd::TargetUnreachable:
        return "target unreachable";
    case TConnectionEnd::LookupFailed:
        return "lookup failed";
    case TConnectionEnd::Stopped:
        return "stopped";
    case TConnectionEnd::NotAllowed:
        return "not allowed";
    }
    return "";
}

std::string ConnectionLogHeader() {
    return "began\tmapping\tclient\ttarget\tclient_to_target\ttarget_to_client\tseconds\tend\n";
}

std::string ConnectionLogLine(const TConnectionRecord& record) {
    std::string line = isoTime(record.Began);
    for (const std::string& field :
         {record.Mapping, record.Client, record.Target.empty() ? std::string("-") : record.Target,
          std::to_string(record.ClientToTarget), std::to_string(record.TargetToClient),
          secondsText(record.Duration), std::string(ConnectionEndText(record.End))}) {
        line += '\t';
        // A tab or a line break of a mapping's name would shift the columns.
        for (const char c : field)
            line += c == '\t' || c == '\r' || c == '\n' ? ' ' : c;
    }
    line += '\n';
    return line;
}

TConnectionLog::TConnectionLog(const std::string& path, std::ostream& errors)
    : m_path(path), m_errors(errors) {
    m_writer = std::thread(&TConnectionLog::writerLoop, this);
}

TConnectionLog::TConnectionLog(std::ostream& out, std::ostream& errors)
    : m_out(&out), m_errors(errors) {
    m_writer = std::thread(&TConnectionLog::writerLoop, this);
}

TConnectionLog::~TConnectionLog() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_writer.join();
}

void TConnectionLog::Add(TConnectionRecord record) {
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(std::move(record));
        ++m_added;
    }
    m_changed.notify_all();
}

void TConnectionLog::Flush() {
    std::unique_lock lock(m_lock);
    const uint64_t target = m_added;
    m_changed.wait(lock, [&] { return m_headerDone && m_done >= target; });
}

// Takes every record queued at once, so that a burst of ends costs one
// write; the lines are made outside the lock.
void TConnectionLog::writerLoop() {
    writeStart();
    std::vector<TConnectionRecord> batch;
    std::unique_lock lock(m_lock);
    m_headerDone = true;
    m_changed.notify_all();
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        batch.assign(std::make_move_iterator(m_queue.begin()),
                     std::make_move_iterator(m_queue.end()));
        m_queue.clear();
        lock.unlock();
        std::string lines;
        for (const TConnectionRecord& record : batch)
            lines += ConnectionLogLine(record);
        writeLines(lines);
        lock.lock();
        m_done += batch.size();
        batch.clear();
        m_changed.notify_all();
    }
}

// The header on a stream; on a file, the file made with its header when it
// is new, so that a log that cannot be written is said at once.
void TConnectionLog::writeStart() {
    if (m_out)
        sayWhenLost(put(ConnectionLogHeader()));
    else
        sayWhenLost(append(std::string()));
}

void TConnectionLog::writeLines(const std::string& lines) {
    sayWhenLost(m_out ? put(lines) : append(lines));
}

// A stream that has failed (standard output closed, or a pipe whose reader
// has gone) stays failed: its later lines are lost without a word more.
bool TConnectionLog::put(const std::string& text) {
    *m_out << text << std::flush;
    return m_out->good();
}

// The file is opened for each batch, so that a removed or moved file (a
// rotation) is made anew, with its header, rather than written unseen.
bool TConnectionLog::append(const std::string& lines) {
    const std::filesystem::path path = rtl::FilePath(m_path);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    const bool isNew = error || size == 0;
    std::ofstream file(path, std::ios::binary | std::ios::app);
    if (!file)
        return false;
    if (isNew)
        file << ConnectionLogHeader();
    file << lines;
    file.flush();
    return file.good();
}

void TConnectionLog::sayWhenLost(bool written) {
    if (written || m_failureSaid)
        return;
    m_failureSaid = true;
    if (m_out)
        m_errors << "Could not write the connection log to standard output";
    else
        m_errors << "Could not write the connection log \"" << rtl::ShownPath(m_path) << "\"";
    m_errors << "; its lines are lost until it can be written again." << std::endl;
}
