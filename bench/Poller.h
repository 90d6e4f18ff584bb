#pragma once
// A thin epoll wrapper for the load generator: descriptors are registered
// with an index of the caller's own connection table.

#include <cstdint>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>

namespace bench {

class Poller {
  public:
    Poller() : m_fd(::epoll_create1(EPOLL_CLOEXEC)), m_events(1024) {}
    ~Poller() { ::close(m_fd); }
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    void Add(int fd, uint32_t events, uint32_t index) { control(EPOLL_CTL_ADD, fd, events, index); }
    void Modify(int fd, uint32_t events, uint32_t index) {
        control(EPOLL_CTL_MOD, fd, events, index);
    }
    void Remove(int fd) { ::epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr); }

    // Waits at most timeoutMs; the ready events are Events()[0 .. result).
    int Wait(int timeoutMs) {
        int count =
            ::epoll_wait(m_fd, m_events.data(), static_cast<int>(m_events.size()), timeoutMs);
        return count < 0 ? 0 : count;
    }
    const epoll_event& Event(int i) const { return m_events[static_cast<size_t>(i)]; }

  private:
    void control(int op, int fd, uint32_t events, uint32_t index) {
        epoll_event event{};
        event.events = events;
        event.data.u32 = index;
        ::epoll_ctl(m_fd, op, fd, &event);
    }

    int m_fd;
    std::vector<epoll_event> m_events;
};

} // namespace bench
