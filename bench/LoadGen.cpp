// The benchmark's load generator:
//   kestrana_loadgen bulk PORT up|down STREAMS SECONDS
//   kestrana_loadgen latency PORT SECONDS
//   kestrana_loadgen rate PORT WORKERS SECONDS
//   kestrana_loadgen requests PORT CONNECTIONS SIZE SECONDS
//   kestrana_loadgen hold PORT COUNT            (holds until a line on stdin)
//   kestrana_loadgen stop PORT COUNT PID        (SIGTERM to PID, <0 = group)

#include "BenchNet.h"
#include "Workloads.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: kestrana_loadgen bulk|latency|rate|requests|hold|stop PORT ...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    bench::raiseFileLimit();
    std::string workload = argv[1];
    int port = std::atoi(argv[2]);
    auto arg = [&](int i) { return i < argc ? argv[i] : "0"; };
    if (workload == "bulk" && argc == 6)
        bench::runBulk(port, std::string(arg(3)) == "up", std::atoi(arg(4)), std::atof(arg(5)));
    else if (workload == "latency" && argc == 4)
        bench::runLatency(port, std::atof(arg(3)));
    else if (workload == "rate" && argc == 5)
        bench::runRate(port, std::atoi(arg(3)), std::atof(arg(4)));
    else if (workload == "requests" && argc == 6)
        bench::runRequests(port, std::atoi(arg(3)), std::atoi(arg(4)), std::atof(arg(5)));
    else if (workload == "hold" && argc == 4)
        bench::runHold(port, std::atoi(arg(3)), 0);
    else if (workload == "stop" && argc == 5)
        bench::runHold(port, std::atoi(arg(3)), std::atoi(arg(4)));
    else
        return usage();
    return 0;
}
