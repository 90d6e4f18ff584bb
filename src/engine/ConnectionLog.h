#pragma once
// The record of one relayed connection, made when it ends, and the log that
// writes one tab-separated line per record: to a file, appended, with a
// header line when the file is new, or to a stream. One writer thread does
// the writing; a relay only hands its record over under one short lock and
// never waits for the disk. Any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

// How a connection ended, as the log names it.
enum class TConnectionEnd {
    ClientClosed,      // "client closed": the client ended its stream first
    TargetClosed,      // "target closed": the target ended its stream first
    ClientReset,       // "client reset": the client's socket failed (reset, abort, keep-alive)
    TargetReset,       // "target reset": the target's socket failed
    TargetRefused,     // "target refused": the target's connect was refused
    TargetUnreachable, // "target unreachable": any other failed connect (time-out, no route)
    LookupFailed,      // "lookup failed": the target's name could not be looked up
    Stopped,           // "stopped": the mapping stopped while the connection was open
    NotAllowed,        // "not allowed": AllowFrom does not admit the client
};
const char* ConnectionEndText(TConnectionEnd end);

struct TConnectionRecord {
    std::chrono::system_clock::time_point Began;
    std::chrono::steady_clock::duration Duration{};
    std::string Mapping;
    std::string Client; // address:port
    std::string Target; // address:port as connected; empty when no connection was made
    uint64_t ClientToTarget = 0;
    uint64_t TargetToClient = 0;
    TConnectionEnd End = TConnectionEnd::ClientClosed;
};

// The header line and one record's line, each with its line end. The time
// is the local time in ISO 8601 with its offset and milliseconds; an empty
// target is "-"; the duration is in seconds with milliseconds.
std::string ConnectionLogHeader();
std::string ConnectionLogLine(const TConnectionRecord& record);

// Where the relays hand their records.
class TConnectionSink {
  public:
    virtual ~TConnectionSink() = default;
    virtual void Add(TConnectionRecord record) = 0;
};

class TConnectionLog : public TConnectionSink {
  public:
    // Appends to the file at path (the program's path text); writes the
    // header at once when the file is new (absent or empty), and again
    // whenever it finds the file so later (made anew after a removal). A
    // file that cannot be written is said once on errors; the lines of that
    // time are lost, and the writer quietly tries again with the next ones.
    TConnectionLog(const std::string& path, std::ostream& errors);
    // Writes to out, after one header line (standard output); a stream that
    // fails is said once on errors, and its later lines are lost.
    TConnectionLog(std::ostream& out, std::ostream& errors);
    // Writes every record added before, then ends the writer.
    ~TConnectionLog() override;
    TConnectionLog(const TConnectionLog&) = delete;
    TConnectionLog& operator=(const TConnectionLog&) = delete;

    void Add(TConnectionRecord record) override;
    // Waits until the header of the start and every record added before
    // have been written or lost.
    void Flush();

  private:
    void writerLoop();
    void writeStart();
    void writeLines(const std::string& lines);
    bool put(const std::string& text);
    bool append(const std::string& lines);
    void sayWhenLost(bool written);

    const std::string m_path; // empty: m_out
    std::ostream* m_out = nullptr;
    std::ostream& m_errors;
    bool m_failureSaid = false; // writer thread only

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<TConnectionRecord> m_queue; // guarded by m_lock
    uint64_t m_added = 0;                  // guarded by m_lock
    uint64_t m_done = 0;                   // guarded by m_lock
    bool m_headerDone = false;             // guarded by m_lock
    bool m_stop = false;                   // guarded by m_lock
    std::thread m_writer;
};
