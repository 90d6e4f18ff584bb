// The floor of the thread-per-connection model, a contestant of the bench:
//   kestrana_min_relay LISTEN_PORT TARGET_PORT
// No more than the model needs: a blocking accept, one new detached thread
// with a small stack per connection, a blocking connect to 127.0.0.1, then a
// poll on both sockets and one recv and send of up to 32 KiB per ready side,
// until either side ends. Prints its port; a SIGTERM ends it.
// The 32 KiB area comes from the heap: on the stack its pages would be
// faulted in anew by every thread, since glibc hands the used part of an
// ended thread's stack back to the system (that costs about half as much
// again per connection, and would make the floor too high).

#include "BenchNet.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gTargetPort = 0;

bool sendAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

void* relay(void* argument) {
    int client = static_cast<int>(reinterpret_cast<intptr_t>(argument));
    int target = bench::connectLoopback(gTargetPort, false);
    if (target >= 0) {
        constexpr size_t kSize = 32768;
        auto buffer = std::make_unique_for_overwrite<char[]>(kSize);
        pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        bool open = true;
        while (open && ::poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2 && open; ++i) {
                if (fds[i].revents == 0)
                    continue;
                ssize_t received = ::recv(fds[i].fd, buffer.get(), kSize, 0);
                open = received > 0 && sendAll(fds[1 - i].fd, buffer.get(), received);
            }
        }
        ::close(target);
    }
    ::close(client);
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrana_min_relay LISTEN_PORT TARGET_PORT\n");
        return 2;
    }
    bench::raiseFileLimit();
    gTargetPort = std::atoi(argv[2]);
    int listener = bench::listenLoopback(std::atoi(argv[1]), SOMAXCONN);
    ::fcntl(listener, F_SETFL, 0); // a blocking accept
    std::printf("%d\n", bench::boundPort(listener));
    std::fflush(stdout);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    for (;;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        pthread_t thread;
        if (pthread_create(&thread, &attributes, relay,
                           reinterpret_cast<void*>(static_cast<intptr_t>(client))) != 0)
            ::close(client);
    }
}
