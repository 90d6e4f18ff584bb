#pragma once
// Where the connection log's lines go, with a file per platform
// (LogOutputPosix.cpp, LogOutputWin.cpp): a file opened for appending, or the
// program's standard output. A write never waits without end for a reader
// that does not read (a full pipe or FIFO): Cancel makes it give up. Write,
// Size and CutBack: the one writing thread; Cancel: any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace log_output {

class Output {
  public:
    // The file at path (the program's text of it), opened for appending and
    // made when absent, readable and writable by its owner only; an existing
    // file keeps its mode. A FIFO without a reader is not waited for: it
    // cannot be opened then. Null when it cannot be opened.
    static std::unique_ptr<Output> OpenFile(const std::string& path);
    // The program's standard output, left open at the end.
    static std::unique_ptr<Output> StandardOutput();

    virtual ~Output() = default;

    // A regular file, which can be measured and cut back; not a pipe, a
    // FIFO, a terminal or a device.
    virtual bool RegularFile() const = 0;
    // The size of a regular file now.
    virtual uint64_t Size() const = 0;
    // Writes text; the number of bytes written, fewer than its size when a
    // write failed or Cancel was called.
    virtual size_t Write(std::string_view text) = 0;
    // Cuts a regular file back to size: what a failed write left after it
    // goes.
    virtual bool CutBack(uint64_t size) = 0;
    // Any thread: the write under way gives up, and every later one fails
    // at once.
    virtual void Cancel() = 0;
};

} // namespace log_output
