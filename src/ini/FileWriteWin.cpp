// Replacing a file's content on Windows. The same rules as on POSIX, in the
// system's own terms: a new file beside the target, flushed to the disk and
// put in the target's place with ReplaceFile, which keeps the old file's
// attributes and access rights; the write in place where the file has more
// than one hard link or its folder takes no new file. Paths are the
// program's 8-bit texts, so the system's ANSI calls take them as they are.

#include "ini/FileWrite.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace {

[[noreturn]] void raiseSaveError(const std::string& fileName, DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = length ? std::string(text, length) : "Error " + std::to_string(error);
    LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    throw EFileSaveError("Cannot save file \"" + fileName + "\". " + reason);
}

// A handle, closed on destruction.
class Handle {
  public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }
    void Reset(HANDLE handle) {
        Close();
        m_handle = handle;
    }
    bool Close() {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle);
    }

  private:
    HANDLE m_handle;
};

// Through a symbolic link the file it points at is replaced: replacing the
// link itself would cut the user's file loose from where they keep it.
std::string resolveLink(const std::string& fileName) {
    const DWORD attributes = GetFileAttributesA(fileName.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return fileName;
    Handle file(CreateFileA(fileName.c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    char path[MAX_PATH * 4];
    const DWORD length =
        file.IsOpen() ? GetFinalPathNameByHandleA(file.Get(), path, sizeof path, 0) : 0;
    if (length == 0 || length >= sizeof path)
        return fileName;
    std::string target(path, length);
    if (target.rfind("\\\\?\\", 0) == 0 && target.rfind("\\\\?\\UNC\\", 0) != 0)
        target.erase(0, 4);
    return target;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/:");
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, path[slash] == ':' ? slash + 1 : slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process number of a new file's name "<file>.<pid>-<n>.tmp", given the
// part after "<file>."; 0 for any other name.
DWORD saverOf(std::string_view rest) {
    constexpr std::string_view kEnd = ".tmp";
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10 || !rest.ends_with(kEnd))
        return 0;
    const std::string_view count = rest.substr(dash + 1, rest.size() - dash - 1 - kEnd.size());
    if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    uint64_t pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9')
            return 0;
        pid = pid * 10 + static_cast<uint64_t>(c - '0');
    }
    return pid <= 0xFFFFFFFFu ? static_cast<DWORD>(pid) : 0;
}

bool processIsGone(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER; // no process has that number
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

// A save that was killed leaves its new file beside the target. Only files
// of processes that are gone are removed: a live one may be saving right now.
void removeStaleTempFiles(const std::string& target) {
    const std::string prefix = nameOf(target) + ".";
    const std::string folder = folderOf(target);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\" + prefix + "*.tmp").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::string_view name = entry.cFileName;
        if (!name.starts_with(prefix))
            continue;
        const DWORD pid = saverOf(name.substr(prefix.size()));
        if (pid != 0 && pid != GetCurrentProcessId() && processIsGone(pid))
            DeleteFileA((folder + "\\" + entry.cFileName).c_str());
    } while (FindNextFileA(search, &entry));
    FindClose(search);
}

// The new content's file, beside the target so that the replacement stays on
// one volume. Removed again unless it has taken the target's place.
class TempFile {
  public:
    explicit TempFile(const std::string& target) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100 && !m_file.IsOpen(); ++attempt) {
            m_path = target + "." + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(counter.fetch_add(1)) + ".tmp";
            m_file.Reset(CreateFileA(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
            m_error = m_file.IsOpen() ? 0 : GetLastError();
            if (m_error != ERROR_FILE_EXISTS && m_error != ERROR_ALREADY_EXISTS)
                break;
        }
        m_made = m_file.IsOpen();
    }
    ~TempFile() {
        m_file.Close();
        if (m_made && !m_committed)
            DeleteFileA(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool IsOpen() const { return m_file.IsOpen(); }
    DWORD Error() const { return m_error; }
    HANDLE Get() const { return m_file.Get(); }
    const std::string& Path() const { return m_path; }
    bool Close() { return m_file.Close(); }
    void Commit() { m_committed = true; }

  private:
    std::string m_path;
    Handle m_file{INVALID_HANDLE_VALUE};
    DWORD m_error = 0;
    bool m_made = false;
    bool m_committed = false;
};

bool writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
            return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT); // a write that takes nothing would loop for ever
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// The write in place: room for a larger content is taken first, so that a
// full disk fails the save before the old content is touched (a room smaller
// than the file would cut it at once); then the bytes go over the old ones
// and the rest is cut off.
void writeInPlace(const std::string& fileName, Handle& file, std::string_view bytes) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.Get(), &size) && static_cast<LONGLONG>(bytes.size()) > size.QuadPart) {
        FILE_ALLOCATION_INFO room{};
        room.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size());
        if (!SetFileInformationByHandle(file.Get(), FileAllocationInfo, &room, sizeof room) &&
            (GetLastError() == ERROR_DISK_FULL || GetLastError() == ERROR_HANDLE_DISK_FULL))
            raiseSaveError(fileName, GetLastError());
    }
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN) || !writeAll(file.Get(), bytes) ||
        !SetEndOfFile(file.Get()) || !FlushFileBuffers(file.Get()))
        raiseSaveError(fileName, GetLastError());
    if (!file.Close())
        raiseSaveError(fileName, GetLastError());
}

// Writes the bytes to the new file, flushes it, and puts it in the target's
// place: ReplaceFile keeps an existing target's access rights and, on
// Windows, its attributes; they are set again all the same, since not every
// implementation of the call carries them over (Wine's does not).
void replaceWith(const std::string& fileName, const std::string& target, TempFile& temp,
                 std::string_view bytes, DWORD targetAttributes) {
    const bool targetExists = targetAttributes != INVALID_FILE_ATTRIBUTES;
    if (!writeAll(temp.Get(), bytes) || !FlushFileBuffers(temp.Get()))
        raiseSaveError(fileName, GetLastError());
    if (!temp.Close())
        raiseSaveError(fileName, GetLastError());
    const BOOL replaced = targetExists
                              ? ReplaceFileA(target.c_str(), temp.Path().c_str(), nullptr,
                                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                              : MoveFileExA(temp.Path().c_str(), target.c_str(),
                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!replaced)
        raiseSaveError(fileName, GetLastError());
    temp.Commit();
    if (targetExists && GetFileAttributesA(target.c_str()) != targetAttributes)
        SetFileAttributesA(target.c_str(), targetAttributes);
}

} // namespace

void ReplaceFileContent(const std::string& fileName, std::string_view bytes) {
    const std::string target = resolveLink(fileName);
    removeStaleTempFiles(target);
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        TempFile temp(target);
        if (!temp.IsOpen())
            raiseSaveError(fileName, temp.Error());
        return replaceWith(fileName, target, temp, bytes, INVALID_FILE_ATTRIBUTES);
    }

    // Opening the file for writing asks the system what a write in place
    // would meet: a file that the user may not write (read-only, or denied
    // by its access rights) is not replaced either.
    Handle file(CreateFileA(target.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.IsOpen() || !GetFileInformationByHandle(file.Get(), &info))
        raiseSaveError(fileName, GetLastError());
    if (info.nNumberOfLinks > 1)
        return writeInPlace(fileName, file, bytes);

    TempFile temp(target);
    if (!temp.IsOpen()) {
        if (temp.Error() != ERROR_ACCESS_DENIED)
            raiseSaveError(fileName, temp.Error());
        return writeInPlace(fileName, file, bytes); // a folder that takes no new file
    }
    file.Close(); // the replacement needs the file free of this program's own handle
    replaceWith(fileName, target, temp, bytes, attributes);
}
