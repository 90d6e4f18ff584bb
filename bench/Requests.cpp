#include "BenchNet.h"
#include "Poller.h"
#include "Workloads.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

constexpr double kStallDeadline = 10.0; // seconds without any answer before the run fails

struct Client {
    int fd = -1;
    size_t received = 0; // of the answer under way
    Clock::time_point sent;
};

// Sends a whole request on a non-blocking socket whose send buffer is empty
// (one request is in flight at a time, so it always fits).
void sendRequest(Client& c, const std::string& request) {
    c.received = 0;
    c.sent = Clock::now();
    if (::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        fail("request send");
}

double percentile(std::vector<double>& samples, double fraction) {
    if (samples.empty())
        return 0;
    size_t index = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(index), samples.end());
    return samples[index];
}

} // namespace

void runRequests(int port, int connections, int size, double seconds) {
    // Every byte asks for an echo, so the target answers each request with
    // as many bytes, as a cache or a database answers a small query.
    const std::string request(static_cast<size_t>(size), kEcho);
    std::vector<char> answer(static_cast<size_t>(size));
    Poller poller;
    std::vector<Client> table(static_cast<size_t>(connections));
    for (size_t i = 0; i < table.size(); ++i) {
        table[i].fd = connectLoopback(port, false);
        if (table[i].fd < 0)
            fail("requests connect");
        setNonBlocking(table[i].fd);
        poller.Add(table[i].fd, EPOLLIN, static_cast<uint32_t>(i));
    }
    std::vector<double> samples;
    samples.reserve(1 << 20);
    auto begin = Clock::now();
    auto lastAnswer = begin;
    for (Client& c : table)
        sendRequest(c, request);
    while (secondsSince(begin) < seconds) {
        int ready = poller.Wait(50);
        for (int e = 0; e < ready; ++e) {
            Client& c = table[poller.Event(e).data.u32];
            ssize_t received = ::recv(c.fd, answer.data(), answer.size() - c.received, 0);
            if (received < 0 && errno == EAGAIN)
                continue;
            if (received <= 0)
                fail("requests connection ended");
            c.received += static_cast<size_t>(received);
            if (c.received < answer.size())
                continue;
            lastAnswer = Clock::now();
            samples.push_back(std::chrono::duration<double>(lastAnswer - c.sent).count() * 1e6);
            sendRequest(c, request);
        }
        if (secondsSince(lastAnswer) > kStallDeadline)
            fail("requests stalled");
    }
    double elapsed = secondsSince(begin);
    for (Client& c : table)
        ::close(c.fd);
    size_t count = samples.size();
    double p50 = percentile(samples, 0.50);
    double p99 = percentile(samples, 0.99);
    std::printf("requests=%zu seconds=%.3f rate=%.1f p50_us=%.2f p99_us=%.2f\n", count, elapsed,
                static_cast<double>(count) / elapsed, p50, p99);
}

} // namespace bench
