#include "service/FileWatch.h"

#include "rtl/Exception.h"
#include "rtl/Path.h"

#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Every way a name in the folder comes, goes or gets new content: a save
// renames a new file over it (moved to), an editor writes in place (modify,
// close after writing), a chmod may make it readable again (attrib).
constexpr uint32_t kEvents =
    IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;

} // namespace

// One name in one watched folder.
struct WatchedName {
    int folder = -1; // the inotify watch of the folder
    std::string name;
};

struct TFileWatch::Platform {
    int inotify = -1;
    int stop = -1; // an eventfd that the destructor raises
    std::filesystem::path path;
    // The file's name in its own folder, first; then, when the file is a
    // link, the name of the file it points to in that file's folder, where
    // an edit of the file itself is seen. The watch's thread alone, after
    // the start.
    std::vector<WatchedName> names;
    std::filesystem::path linked; // the file that the second name is, if any
    std::function<void()> changed;
    std::thread thread;

    ~Platform() {
        if (inotify >= 0)
            close(inotify);
        if (stop >= 0)
            close(stop);
    }
    void run();
    // Watches the name in its folder; false when the folder cannot be watched.
    bool watch(const std::filesystem::path& file);
    // Follows the link to where it points now: a link replaced by another
    // (or by the file itself) moves the second watch.
    void followLink();
    // Whether the events read name the file (or were too many to tell), and
    // whether one of them names the link itself.
    bool namesTheFile(const char* events, ssize_t size, bool& linkChanged) const;
};

TFileWatch::TFileWatch(const std::string& fileName, std::function<void()> changed)
    : m_platform(std::make_unique<Platform>()) {
    Platform& p = *m_platform;
    const std::filesystem::path path = rtl::FilePath(fileName);
    p.path = path.has_parent_path() ? path : std::filesystem::path(".") / path;
    p.changed = std::move(changed);
    p.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    p.stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (p.inotify < 0 || p.stop < 0 || !p.watch(p.path))
        throw rtl::Exception("Cannot watch the folder \"" + rtl::PathText(p.path.parent_path()) +
                             "\".");
    p.followLink();
    p.thread = std::thread([&p] { p.run(); });
}

TFileWatch::~TFileWatch() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_platform->stop, &one, sizeof one);
    m_platform->thread.join();
}

bool TFileWatch::Platform::watch(const std::filesystem::path& file) {
    const int folder = inotify_add_watch(inotify, file.parent_path().c_str(), kEvents);
    if (folder < 0)
        return false;
    names.push_back({folder, file.filename().string()});
    return true;
}

void TFileWatch::Platform::followLink() {
    std::error_code error;
    const bool link = std::filesystem::is_symlink(path, error);
    const std::filesystem::path target = link ? std::filesystem::canonical(path, error) : path;
    const bool follow = link && !error;
    if (follow && target == linked)
        return;
    if (names.size() > 1) {
        // a folder's watch stays while another name in it is watched
        if (names[1].folder != names[0].folder)
            inotify_rm_watch(inotify, names[1].folder);
        names.pop_back();
    }
    linked.clear();
    // a folder that cannot be watched: the link's own folder still is
    if (follow && watch(target))
        linked = target;
}

void TFileWatch::Platform::run() {
    alignas(inotify_event) char events[4096];
    for (;;) {
        pollfd watched[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0)
            continue; // EINTR
        if (watched[1].revents != 0)
            return;
        bool named = false;
        bool linkChanged = false;
        ssize_t size;
        while ((size = read(inotify, events, sizeof events)) > 0)
            named = namesTheFile(events, size, linkChanged) || named;
        if (linkChanged)
            followLink();
        if (named)
            changed();
    }
}

bool TFileWatch::Platform::namesTheFile(const char* events, ssize_t size, bool& linkChanged) const {
    bool named = false;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= size;) {
        inotify_event event;
        std::memcpy(&event, events + at, sizeof event);
        const char* eventName = events + at + sizeof(inotify_event);
        if ((event.mask & IN_Q_OVERFLOW) != 0)
            named = linkChanged = true;
        for (size_t i = 0; i < names.size() && event.len > 0; ++i) {
            if (event.wd != names[i].folder || names[i].name != eventName)
                continue;
            named = true;
            linkChanged = linkChanged || i == 0;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
    return named;
}
