// The datagram benchmark's peers and load, on 127.0.0.1:
//   kestrana_udp_load echo                 a target that sends every datagram back; prints its port
//   kestrana_udp_load sink                 a target that counts what it gets; prints its port, and
//                                          answers a datagram "count" with the count so far
//   kestrana_udp_load rr PORT CLIENTS SECONDS SIZE
//                                          request/response: each client keeps one datagram of SIZE
//                                          bytes on the way and sends the next at its answer; one
//                                          not answered within 200 ms counts as lost and is sent
//                                          again. Prints "<answered> <lost> <seconds>"
//   kestrana_udp_load flood PORT SINKPORT SECONDS SIZE
//                                          one-way: one client sends datagrams of SIZE bytes as
//                                          fast as it can; prints "<sent> <received> <seconds>",
//                                          the sink's count asked after a short quiet time

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int boundSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    // Room for bursts: a relay that answers in batches loses nothing here.
    const int buffer = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    return fd;
}

int connectedSocket(uint16_t port) {
    const int fd = boundSocket();
    sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

void printPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("%u\n", ntohs(address.sin_port));
    std::fflush(stdout);
}

int serve(bool echo) {
    const int fd = boundSocket();
    printPort(fd);
    std::vector<char> area(65536);
    unsigned long long count = 0;
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd, area.data(), area.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0)
            continue;
        if (echo) {
            ::sendto(fd, area.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                     length);
        } else if (n == 5 && std::memcmp(area.data(), "count", 5) == 0) {
            const std::string text = std::to_string(count);
            ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            count = 0;
        } else {
            ++count;
        }
    }
}

int requestResponse(uint16_t port, int clients, double seconds, size_t size) {
    std::vector<pollfd> fds;
    std::vector<Clock::time_point> sent(static_cast<size_t>(clients));
    const std::string request(size, 'q');
    std::vector<char> area(65536);
    for (int i = 0; i < clients; ++i)
        fds.push_back({connectedSocket(port), POLLIN, 0});
    unsigned long long answered = 0, lost = 0;
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::duration<double>(seconds);
    for (size_t i = 0; i < fds.size(); ++i) {
        ::send(fds[i].fd, request.data(), request.size(), 0);
        sent[i] = Clock::now();
    }
    while (Clock::now() < end) {
        ::poll(fds.data(), fds.size(), 10);
        const auto now = Clock::now();
        for (size_t i = 0; i < fds.size(); ++i) {
            bool again = false;
            if (fds[i].revents & POLLIN) {
                while (::recv(fds[i].fd, area.data(), area.size(), MSG_DONTWAIT) >= 0) {
                    ++answered;
                    again = true;
                }
            } else if (now - sent[i] > std::chrono::milliseconds(200)) {
                ++lost;
                again = true;
            }
            if (again) {
                ::send(fds[i].fd, request.data(), request.size(), 0);
                sent[i] = now;
            }
        }
    }
    const double took = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("%llu %llu %.3f\n", answered, lost, took);
    return 0;
}

int flood(uint16_t port, uint16_t sinkPort, double seconds, size_t size) {
    const int fd = connectedSocket(port);
    const std::string datagram(size, 'f');
    unsigned long long sent = 0;
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        for (int i = 0; i < 64; ++i) {
            if (::send(fd, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(size))
                ++sent;
        }
    }
    const double took = std::chrono::duration<double>(Clock::now() - begin).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // what is on the way arrives
    const int ask = connectedSocket(sinkPort);
    ::send(ask, "count", 5, 0);
    pollfd answer{ask, POLLIN, 0};
    char text[32] = {};
    if (::poll(&answer, 1, 2000) == 1)
        ::recv(ask, text, sizeof text - 1, 0);
    std::printf("%llu %s %.3f\n", sent, text[0] ? text : "0", took);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "echo" || mode == "sink")
        return serve(mode == "echo");
    if (mode == "rr" && argc == 6)
        return requestResponse(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]),
                               std::atof(argv[4]), static_cast<size_t>(std::atoi(argv[5])));
    if (mode == "flood" && argc == 6)
        return flood(static_cast<uint16_t>(std::atoi(argv[2])),
                     static_cast<uint16_t>(std::atoi(argv[3])), std::atof(argv[4]),
                     static_cast<size_t>(std::atoi(argv[5])));
    std::fprintf(stderr,
                 "usage: %s echo | sink | rr PORT CLIENTS SECONDS SIZE | flood PORT "
                 "SINKPORT SECONDS SIZE\n",
                 argv[0]);
    return 2;
}
