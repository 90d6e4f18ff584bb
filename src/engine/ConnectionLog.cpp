#include "engine/ConnectionLog.h"

#include "rtl/LocalTime.h"
#include "rtl/Path.h"
#include "rtl/PlainText.h"

#include <cstdio>
#include <ctime>
#include <utility>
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
    case TConnectionEnd::Idle:
        return "idle";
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
        // A control character of a mapping's name would shift the columns,
        // break the line or move a terminal's cursor.
        line += rtl::ControlsAsSpaces(field);
    }
    line += '\n';
    return line;
}

TConnectionLog::TConnectionLog(const std::string& path, std::ostream& errors, size_t queueLimit,
                               std::chrono::milliseconds endWait)
    : m_path(path), m_errors(errors), m_queueLimit(queueLimit), m_endWait(endWait) {
    m_writer = std::thread(&TConnectionLog::writerLoop, this);
}

TConnectionLog::TConnectionLog(std::unique_ptr<log_output::Output> out, std::ostream& errors,
                               size_t queueLimit, std::chrono::milliseconds endWait)
    : m_errors(errors), m_queueLimit(queueLimit), m_endWait(endWait), m_output(std::move(out)) {
    m_writer = std::thread(&TConnectionLog::writerLoop, this);
}

TConnectionLog::~TConnectionLog() {
    Close();
}

// The writer never waits long in one call, and a cancel ends the write that
// it waits in; the join that follows is therefore short, and the program
// ends on time even when nobody reads its log.
void TConnectionLog::Close() {
    if (m_closed)
        return;
    m_closed = true;
    std::unique_lock lock(m_lock);
    m_stop = true;
    m_changed.notify_all();
    if (!m_changed.wait_for(lock, m_endWait, [&] { return m_writerEnded; })) {
        m_giveUp = true;
        m_changed.notify_all();
        // A cancel that came just before a write began misses it: again.
        while (!m_changed.wait_for(lock, std::chrono::milliseconds(100),
                                   [&] { return m_writerEnded; })) {
            lock.unlock();
            {
                std::lock_guard outputLock(m_outputLock);
                if (m_output)
                    m_output->Cancel();
            }
            lock.lock();
        }
    }
    lock.unlock();
    m_writer.join();
    lock.lock();
    const uint64_t notWritten = m_notWritten + m_queue.size();
    const uint64_t dropped = m_dropped;
    m_queue.clear();
    lock.unlock();
    sayDropped(dropped);
    if (notWritten > 0)
        rtl::WriteLine(m_errors,
                       std::to_string(notWritten) + " connection log lines were not written.");
}

void TConnectionLog::Add(TConnectionRecord record) {
    {
        std::lock_guard lock(m_lock);
        if (m_writerEnded)
            return;
        if (m_queue.size() >= m_queueLimit) {
            ++m_dropped;
            return;
        }
        m_queue.push_back(std::move(record));
        ++m_added;
    }
    m_changed.notify_all();
}

void TConnectionLog::Flush() {
    std::unique_lock lock(m_lock);
    const uint64_t target = m_added;
    m_changed.wait(lock, [&] { return m_writerEnded || (m_headerDone && m_done >= target); });
}

// Takes every record queued at once, so that a burst of ends costs one
// write; the lines are made outside the lock. Records that were dropped are
// said once a batch has been written again.
void TConnectionLog::writerLoop() {
    writeStart();
    std::vector<TConnectionRecord> batch;
    std::unique_lock lock(m_lock);
    m_headerDone = true;
    m_changed.notify_all();
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty() || m_giveUp)
            break;
        batch.assign(std::make_move_iterator(m_queue.begin()),
                     std::make_move_iterator(m_queue.end()));
        m_queue.clear();
        lock.unlock();
        std::string lines;
        for (const TConnectionRecord& record : batch)
            lines += ConnectionLogLine(record);
        const bool written = writeBatch(lines);
        lock.lock();
        m_done += batch.size();
        const bool gaveUp = !written && m_giveUp;
        if (gaveUp)
            m_notWritten += batch.size();
        const uint64_t dropped = written ? std::exchange(m_dropped, 0) : 0;
        batch.clear();
        m_changed.notify_all();
        lock.unlock();
        if (!gaveUp)
            sayWhenLost(written);
        sayDropped(dropped);
        lock.lock();
    }
    m_writerEnded = true;
    m_changed.notify_all();
}

// The header at once: on a file, the file made with it when it is new, so
// that a log that cannot be written is said at once.
void TConnectionLog::writeStart() {
    sayWhenLost(writeBatch(std::string()));
}

void TConnectionLog::setOutput(std::unique_ptr<log_output::Output> output) {
    std::lock_guard lock(m_outputLock);
    m_output = std::move(output);
}

log_output::Output* TConnectionLog::openOutput() {
    if (m_path.empty())
        return m_output.get();
    // the writer alone replaces it: no lock to read it here
    if (m_output && !m_output->RegularFile())
        return m_output.get();
    setOutput(log_output::Output::OpenFile(m_path));
    return m_output.get();
}

// A batch that fails part way leaves no part of a line: a regular file is
// cut back to where the batch began; elsewhere (a pipe, a FIFO) the next
// batch begins on a new line.
bool TConnectionLog::writeBatch(const std::string& lines) {
    log_output::Output* output = openOutput();
    if (!output)
        return false;
    const bool regular = output->RegularFile();
    const uint64_t size = regular ? output->Size() : 0;
    std::string text;
    if (regular ? size == 0 : !m_headerWritten)
        text = ConnectionLogHeader();
    else if (m_midLine)
        text = "\n";
    text += lines;
    const size_t written = text.empty() ? 0 : output->Write(text);
    const bool whole = written == text.size();
    if (!whole && regular && output->CutBack(size))
        m_midLine = false;
    else if (written > 0)
        m_midLine = text[written - 1] != '\n';
    if (!regular && written > 0)
        m_headerWritten = true;
    // A regular file is closed, so that a rotation finds it unused; a FIFO
    // whose reader has gone is opened again for the next one, who has seen
    // no part of a line.
    if (!m_path.empty() && (regular || !whole))
        setOutput(nullptr);
    if (!m_path.empty() && !regular && !whole)
        m_midLine = false;
    return whole;
}

void TConnectionLog::sayWhenLost(bool written) {
    if (written || m_failureSaid)
        return;
    m_failureSaid = true;
    const std::string what =
        m_path.empty() ? "Could not write the connection log to standard output"
                       : "Could not write the connection log \"" + rtl::ShownPath(m_path) + "\"";
    rtl::WriteLine(m_errors, what + "; its lines are lost until it can be written again.");
}

void TConnectionLog::sayDropped(uint64_t dropped) {
    if (dropped > 0)
        rtl::WriteLine(m_errors, std::to_string(dropped) + " connection log lines were lost.");
}
