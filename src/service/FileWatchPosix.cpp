#include "service/FileWatch.h"

#include "rtl/Exception.h"
#include "rtl/Path.h"

#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

// Every way a name in the folder comes, goes or gets new content: a save
// renames a new file over it (moved to), an editor writes in place (modify,
// close after writing), a chmod may make it readable again (attrib).
constexpr uint32_t kEvents =
    IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;

} // namespace

struct TFileWatch::Platform {
    int inotify = -1;
    int stop = -1; // an eventfd that the destructor raises
    std::string name;
    std::function<void()> changed;
    std::thread thread;

    ~Platform() {
        if (inotify >= 0)
            close(inotify);
        if (stop >= 0)
            close(stop);
    }
    void run();
    // Whether the events read name the file (or were too many to tell).
    bool namesTheFile(const char* events, ssize_t size) const;
};

TFileWatch::TFileWatch(const std::string& fileName, std::function<void()> changed)
    : m_platform(std::make_unique<Platform>()) {
    Platform& p = *m_platform;
    const std::filesystem::path path = rtl::FilePath(fileName);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    p.name = path.filename().string();
    p.changed = std::move(changed);
    p.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    p.stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (p.inotify < 0 || p.stop < 0 || inotify_add_watch(p.inotify, folder.c_str(), kEvents) < 0)
        throw rtl::Exception("Cannot watch the folder \"" + rtl::PathText(folder) + "\".");
    p.thread = std::thread([&p] { p.run(); });
}

TFileWatch::~TFileWatch() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_platform->stop, &one, sizeof one);
    m_platform->thread.join();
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
        ssize_t size;
        while ((size = read(inotify, events, sizeof events)) > 0)
            named = named || namesTheFile(events, size);
        if (named)
            changed();
    }
}

bool TFileWatch::Platform::namesTheFile(const char* events, ssize_t size) const {
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= size;) {
        inotify_event event;
        std::memcpy(&event, events + at, sizeof event);
        const char* eventName = events + at + sizeof(inotify_event);
        if ((event.mask & IN_Q_OVERFLOW) != 0 || (event.len > 0 && name == eventName))
            return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
    return false;
}
