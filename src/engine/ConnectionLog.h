#pragma once
// The record of one relayed connection, made when it ends, and the log that
// writes one tab-separated line per record: to a file, appended, with a
// header line when the file is new, or to standard output. One writer thread
// does the writing; a relay only hands its record over under one short lock
// and never waits for the disk. Any thread, but Close.

#include "fs/LogOutput.h"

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
    Idle,              // "idle": a datagram flow went without a datagram for its idle time
};
const char* ConnectionEndText(TConnectionEnd end);

struct TConnectionRecord {
    std::chrono::system_clock::time_point Began;
    std::chrono::steady_clock::duration Duration{};
    std::string Mapping;
    std::string Client; // address:port (a datagram flow's: the client's address:port)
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
    // The most records that wait for the writer; those added beyond it are
    // dropped and counted, so that a log that cannot keep up (a pipe that
    // nobody reads) holds a bounded amount of memory.
    static constexpr size_t kQueueLimit = 65536;
    // How long the end waits for the writer to write what is queued.
    static constexpr std::chrono::milliseconds kEndWait{2000};

    // Appends to the file at path (the program's path text), made readable
    // by its owner only when new. A regular file is opened for each batch,
    // so that a removed or moved file (a rotation) is made anew; it gets the
    // header whenever it is new or empty at that opening, and the start
    // opens it at once. Anything else (a FIFO, a device) is opened once,
    // kept open, and gets the header once. A file that cannot be written is
    // said once on errors; the lines of that time are lost, and the writer
    // quietly tries again with the next ones.
    TConnectionLog(const std::string& path, std::ostream& errors, size_t queueLimit = kQueueLimit,
                   std::chrono::milliseconds endWait = kEndWait);
    // Writes to out (standard output), after one header line; a write that
    // fails is said once on errors, and its lines are lost.
    TConnectionLog(std::unique_ptr<log_output::Output> out, std::ostream& errors,
                   size_t queueLimit = kQueueLimit, std::chrono::milliseconds endWait = kEndWait);
    ~TConnectionLog() override; // Close()
    TConnectionLog(const TConnectionLog&) = delete;
    TConnectionLog& operator=(const TConnectionLog&) = delete;

    // Never waits: a record that finds the queue full, or the log closed,
    // is dropped.
    void Add(TConnectionRecord record) override;
    // Waits until the header of the start and every record added before
    // have been written or lost, or the log is closed.
    void Flush();
    // Ends the writer once it has written what was added before, waiting at
    // most endWait: a writer still held then (by a reader that does not read)
    // gives up. Says on errors how many lines were dropped and how many were
    // not written, if any. Records added later are dropped without a word.
    // The thread that owns the log; once.
    void Close();

  private:
    void writerLoop();
    void writeStart();
    // The batch's lines, whole or not at all; false when they are lost.
    bool writeBatch(const std::string& lines);
    // The output of this batch: the file opened anew when it is regular.
    log_output::Output* openOutput();
    void setOutput(std::unique_ptr<log_output::Output> output);
    void sayWhenLost(bool written);
    void sayDropped(uint64_t dropped);

    const std::string m_path; // empty: the output given
    std::ostream& m_errors;
    const size_t m_queueLimit;
    const std::chrono::milliseconds m_endWait;
    // The writer's state, writer thread only.
    bool m_failureSaid = false;
    bool m_headerWritten = false; // to an output that is not a regular file
    bool m_midLine = false;       // a failed write left part of a line there

    std::mutex m_outputLock; // the writer replaces the output under it; Close cancels under it
    std::unique_ptr<log_output::Output> m_output; // guarded by m_outputLock

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<TConnectionRecord> m_queue; // guarded by m_lock
    uint64_t m_added = 0;                  // guarded by m_lock
    uint64_t m_done = 0;                   // guarded by m_lock
    uint64_t m_dropped = 0;                // guarded by m_lock: not yet said
    uint64_t m_notWritten = 0;             // guarded by m_lock: given up at the end
    bool m_headerDone = false;             // guarded by m_lock
    bool m_stop = false;                   // guarded by m_lock
    bool m_giveUp = false;                 // guarded by m_lock
    bool m_writerEnded = false;            // guarded by m_lock
    bool m_closed = false;                 // owner's thread only
    std::thread m_writer;
};
