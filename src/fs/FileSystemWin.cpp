// The file replacement's system calls on Windows: a new file beside the
// target, flushed to the disk and put in the target's place with
// ReplaceFile, which keeps the old file's attributes and access rights; the
// owner and group that POSIX must carry over do not arise here. Paths are
// the program's UTF-8 texts and go to the system's wide-character calls, so a
// folder may hold any letter; the bytes written are the content as given.

#include "fs/FileSaveError.h"
#include "fs/FileSystem.h"
#include "fs/NewFileName.h"
#include "fs/ReplaceSeamWin.h"
#include "rtl/Path.h"
#include "rtl/WidePath.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace file_replace {

const bool kStaleRemovedWithoutTarget = false;

namespace {

// The most digits a process number has on this system.
constexpr size_t kProcessNumberDigits = 10; // a DWORD

std::string reasonOf(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = length ? std::string(text, length) : "Error " + std::to_string(error);
    LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    return reason;
}

// The message is in the system's code page, as every text of the program.
[[noreturn]] void raiseSaveError(const std::string& fileName, DWORD error,
                                 const std::string& more = {}) {
    throw EFileSaveError("Cannot save file \"" + rtl::ShownPath(fileName) + "\". " +
                         reasonOf(error) + more);
}

std::string shown(const std::wstring& path) {
    // appended in order: a literal put in front of a temporary string makes
    // GCC 12 at -O3 warn falsely of overlapping copies
    std::string text = "\"";
    text += rtl::ShownPath(rtl::Utf8Path(path));
    text += '"';
    return text;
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
std::wstring resolveLink(const std::wstring& fileName) {
    const DWORD attributes = GetFileAttributesW(fileName.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return fileName;
    Handle file(CreateFileW(fileName.c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    wchar_t path[MAX_PATH * 4];
    const DWORD length =
        file.IsOpen() ? GetFinalPathNameByHandleW(file.Get(), path, MAX_PATH * 4, 0) : 0;
    if (length == 0 || length >= MAX_PATH * 4)
        return fileName;
    std::wstring target(path, length);
    if (target.rfind(L"\\\\?\\", 0) == 0 && target.rfind(L"\\\\?\\UNC\\", 0) != 0)
        target.erase(0, 4);
    return target;
}

std::wstring folderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/:");
    if (slash == std::wstring::npos)
        return L".";
    return path.substr(0, path[slash] == L':' ? slash + 1 : slash);
}

std::wstring nameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/:");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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

// A name beside the target that this save alone uses: "<file>.<pid>-<n>.tmp".
std::wstring newNameBeside(const std::wstring& target) {
    const std::string suffix = NewFileSuffix(GetCurrentProcessId());
    return target + std::wstring(suffix.begin(), suffix.end()); // digits and dots alone
}

// The new content's file, beside the target so that the replacement stays on
// one volume. Removed again unless it has taken the target's place or has
// been kept.
class TempFile {
  public:
    explicit TempFile(const std::wstring& target) {
        for (int attempt = 0; attempt < 100 && !m_file.IsOpen(); ++attempt) {
            m_path = newNameBeside(target);
            m_file.Reset(CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
            m_error = m_file.IsOpen() ? 0 : GetLastError();
            if (m_error != ERROR_FILE_EXISTS && m_error != ERROR_ALREADY_EXISTS)
                break;
        }
        m_made = m_file.IsOpen();
    }
    ~TempFile() {
        m_file.Close();
        if (m_made && !m_kept)
            DeleteFileW(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool IsOpen() const { return m_file.IsOpen(); }
    DWORD Error() const { return m_error; }
    HANDLE Get() const { return m_file.Get(); }
    const std::wstring& Path() const { return m_path; }
    bool Close() { return m_file.Close(); }
    // It has taken the target's place, or holds content that must stay.
    void Keep() { m_kept = true; }

  private:
    std::wstring m_path;
    Handle m_file{INVALID_HANDLE_VALUE};
    DWORD m_error = 0;
    bool m_made = false;
    bool m_kept = false;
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

std::atomic<file_write_testing::ReplaceCall> g_replaceCall{nullptr};

bool moveIntoPlace(const std::wstring& from, const std::wstring& target) {
    return MoveFileExW(from.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// ReplaceFile fails with ERROR_UNABLE_TO_REMOVE_REPLACED, both files under
// their own names, while another program (a virus scanner, the indexer) holds
// the old file for a moment: it is tried again for about a second.
DWORD replaceOnce(const std::wstring& target, const std::wstring& temp,
                  const std::wstring& backup) {
    constexpr int kAttempts = 6;
    constexpr DWORD kPauseMs = 200;
    const file_write_testing::ReplaceCall call = g_replaceCall.load();
    for (int attempt = 1;; ++attempt) {
        const int replaced =
            call ? call(target.c_str(), temp.c_str(), backup.c_str())
                 : file_write_testing::SystemReplace(target.c_str(), temp.c_str(), backup.c_str());
        if (replaced)
            return 0;
        const DWORD error = GetLastError();
        if (error != ERROR_UNABLE_TO_REMOVE_REPLACED || attempt == kAttempts)
            return error;
        Sleep(kPauseMs);
    }
}

// What a failed replace has left, by what the folder holds rather than by
// the error's number alone. With a backup name given, ReplaceFile leaves the
// old file under the file's name (ERROR_UNABLE_TO_REMOVE_REPLACED,
// ERROR_UNABLE_TO_MOVE_REPLACEMENT and any other error) or under the backup
// name (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2), and the new content under its
// own name; without one, ERROR_UNABLE_TO_MOVE_REPLACEMENT leaves no old file
// at all. With the file's name free, the new content is moved into place;
// failing that, it is kept, and so is the old content, and the message
// names where each one is.
void finishFailedReplace(const std::string& fileName, const std::wstring& target, TempFile& temp,
                         const std::wstring& backup, DWORD error) {
    if (exists(target))
        raiseSaveError(fileName, error); // the old content is in place; the new file goes
    if (moveIntoPlace(temp.Path(), target)) {
        temp.Keep();
        DeleteFileW(backup.c_str());
        return;
    }
    error = GetLastError();
    temp.Keep();
    std::string where = " The new content is in " + shown(temp.Path());
    if (exists(backup))
        where += "; the earlier content is in " + shown(backup);
    raiseSaveError(fileName, error, where + ".");
}

// Writes the bytes to the new file, flushes it, and puts it in the target's
// place: ReplaceFile keeps an existing target's access rights and, on
// Windows, its attributes; they are set again all the same, since not every
// implementation of the call carries them over (Wine's does not).
void replaceWith(const std::string& fileName, const std::wstring& target, TempFile& temp,
                 std::string_view bytes, DWORD targetAttributes) {
    if (!writeAll(temp.Get(), bytes) || !FlushFileBuffers(temp.Get()))
        raiseSaveError(fileName, GetLastError());
    if (!temp.Close())
        raiseSaveError(fileName, GetLastError());
    if (targetAttributes == INVALID_FILE_ATTRIBUTES) {
        if (!moveIntoPlace(temp.Path(), target))
            raiseSaveError(fileName, GetLastError());
        temp.Keep();
        return;
    }
    // The old file goes to a name of this save's own on its way out, so that
    // a replace that fails half-way leaves it where this save can find it.
    const std::wstring backup = newNameBeside(target);
    const DWORD error = replaceOnce(target, temp.Path(), backup);
    if (error != 0)
        finishFailedReplace(fileName, target, temp, backup, error);
    temp.Keep();
    DeleteFileW(backup.c_str());
    if (GetFileAttributesW(target.c_str()) != targetAttributes)
        SetFileAttributesW(target.c_str(), targetAttributes);
}

} // namespace

struct Save::State {
    std::string fileName; // as the message names it
    std::wstring target;
    DWORD attributes = INVALID_FILE_ATTRIBUTES; // the target's, while it is a file
    Handle file{INVALID_HANDLE_VALUE};
    BY_HANDLE_FILE_INFORMATION info{};
    std::optional<TempFile> temp;
};

Save::Save(const std::string& fileName) : m_state(std::make_unique<State>()) {
    m_state->fileName = fileName;
    m_state->target = resolveLink(rtl::WidePath(fileName));
}

Save::~Save() = default;

bool Save::TargetIsFile() {
    const DWORD attributes = GetFileAttributesW(m_state->target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    m_state->attributes = attributes;
    return true;
}

// A save that was killed leaves its new file (or the old content under its
// backup name) beside the target. Only files of processes that are gone are
// removed: a live one may be saving right now.
void Save::RemoveStaleNewFiles() {
    const std::wstring name = nameOf(m_state->target);
    const std::wstring folder = folderOf(m_state->target);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\" + name + L".*.tmp").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const auto pid =
            static_cast<DWORD>(SaverOf<wchar_t>(entry.cFileName, name, kProcessNumberDigits));
        if (pid != 0 && pid != GetCurrentProcessId() && processIsGone(pid))
            DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// A file that the user may not write (read-only, or denied by its access
// rights) does not open.
void Save::OpenTarget() {
    State& s = *m_state;
    s.file.Reset(CreateFileW(s.target.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!s.file.IsOpen() || !GetFileInformationByHandle(s.file.Get(), &s.info))
        raiseSaveError(s.fileName, GetLastError());
}

bool Save::TargetHasOtherLinks() const {
    return m_state->info.nNumberOfLinks > 1;
}

// The new file's access rights come from its folder until ReplaceFile gives
// it the old file's, so who may read it meanwhile is the folder's choice.
Outcome Save::MakeNewFile(NewFileReaders) {
    State& s = *m_state;
    s.temp.emplace(s.target);
    if (s.temp->IsOpen())
        return Outcome::Done;
    if (s.temp->Error() != ERROR_ACCESS_DENIED)
        raiseSaveError(s.fileName, s.temp->Error());
    return Outcome::Refused;
}

Outcome Save::GiveNewFileTheTargetsOwner() {
    return Outcome::Done; // ReplaceFile keeps the old file's owner and access rights
}

void Save::RaiseRefusal() const {
    raiseSaveError(m_state->fileName, m_state->temp->Error());
}

void Save::WriteInPlace(std::string_view bytes) {
    writeInPlace(m_state->fileName, m_state->file, bytes);
}

void Save::PutNewFileInPlace(std::string_view bytes) {
    State& s = *m_state;
    s.file.Close(); // the replacement needs the file free of this program's own handle
    replaceWith(s.fileName, s.target, *s.temp, bytes, s.attributes);
}

} // namespace file_replace

namespace file_write_testing {

void SetReplaceCall(ReplaceCall call) {
    file_replace::g_replaceCall = call;
}

int SystemReplace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    return ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr);
}

} // namespace file_write_testing
