#include "service/CommandLine.h"

#include <string_view>

namespace {

#if defined(KESTRANA_USER_CONFIG)
// the installed program's: the user's configuration folder
constexpr const char* kMappingFileText =
    "mapping file $XDG_CONFIG_HOME/kestrana/kestrana.ini (~/.config/kestrana).\n";
#elif defined(_WIN32)
// named after the program, Kestrana.exe as the release ships it
constexpr const char* kMappingFileText = "mapping file beside the program (Kestrana.ini).\n";
#else
constexpr const char* kMappingFileText = "mapping file beside the program (kestrana.ini).\n";
#endif

// An option's file: "--log --no-window" is an option forgotten, not a file
// named "--no-window" (such a file is still "./--no-window").
bool isFileArgument(std::string_view argument) {
    return !argument.empty() && !argument.starts_with("--");
}

// What ends the program without its window: the system's own requests.
#ifdef _WIN32
constexpr const char* kEndRequestsText =
    "                the file and relays until told to end (Ctrl+C or\n"
    "                Ctrl+Break in its console, the console's close, or the\n"
    "                sign-out or shut down); never writes the file. One line per\n";
#else
constexpr const char* kEndRequestsText =
    "                the file and relays until told to end (SIGTERM, SIGINT or\n"
    "                SIGHUP; on Windows Ctrl+C, the console's close, or the end\n"
    "                of the session); never writes the file. One line per\n";
#endif

} // namespace

TCommandLine ParseCommandLine(int argc, const char* const* argv) {
    TCommandLine result;
    for (int i = 1; i < argc && result.Error.empty(); ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--no-window")
            result.NoWindow = true;
        else if (argument == "--reload")
            result.Reload = true;
        else if (argument == "--help")
            result.Help = true;
        else if (argument == "--version")
            result.Version = true;
        else if (argument == "--log" && i + 1 < argc && isFileArgument(argv[i + 1]))
            result.LogFile = argv[++i];
        else if (argument == "--log")
            result.Error = "option '--log' needs a file";
        else if (argument.starts_with("-"))
            result.Error = "unknown option '" + std::string(argument) + "'";
        else
            result.Error = "unexpected argument '" + std::string(argument) + "'";
    }
    return result;
}

std::string UsageText() {
    return "usage: kestrana [--no-window] [--log FILE] [--reload] [--help] [--version]\n";
}

std::string HelpText() {
    return UsageText() +
           "Forwards TCP connections: each mapping listens on a local port and relays\n"
           "every connection to its target host and port. The mappings live in the\n" +
           kMappingFileText +
           "\n"
           "  (no option)   the window: start, stop and edit the mappings; the list is\n"
           "                saved when the window closes\n"
           "  --no-window   no window and no display: starts every enabled mapping of\n" +
           kEndRequestsText +
           "                mapping on standard error when it starts or fails; a\n"
           "                mapping that fails is tried again after 1, 2, 4 ... 30 s.\n"
           "                It follows the file: half a second after a change it reads\n"
           "                it again and starts, stops or changes only the mappings\n"
           "                that changed\n"
           "  --reload      asks the program without its window that runs with the\n"
           "                file to read it again now, and prints its report\n"
           "  --log FILE    appends one line per relayed connection to FILE when it\n"
           "                ends (tab-separated, a header line when the file is new);\n"
           "                with --no-window, - is standard output\n"
           "  --help        this text\n"
           "  --version     the program's version\n"
           "\n"
           "A target host is a name, an IPv4 address or an IPv6 address (::1, [::1]);\n"
           "a name's addresses of both families are tried in turn. ListenAddress takes\n"
           "an address or a list of both families, each one an endpoint of the mapping\n"
           "(ListenAddress=127.0.0.1, ::1), and AllowFrom takes IPv6 ranges\n"
           "(fd00::/8) beside IPv4 ones. The lines write IPv6 in brackets:\n"
           "  dev: listening on 127.0.0.1:5173 and [::1]:5173, relaying to [::1]:5174\n"
           "\n"
           "Protocol=UDP in a mapping's section relays datagrams: a flow per client,\n"
           "ended after IdleSeconds (60 when absent) without a datagram either way:\n"
           "  names: listening on udp 0.0.0.0:5353, relaying to 192.168.1.1:53\n"
           "\n"
           "One program runs per mapping file: a second window ends at once, a second\n"
           "program without the window names the one that holds the file, and a\n"
           "window opened beside a program without its window shows and drives that\n"
           "program's mappings, saving each change at once.\n"
           "\n"
           "Exit status: 0 after an end request, 1 when the file cannot be read, holds\n"
           "no enabled mapping or none that can ever start, another program runs with\n"
           "it (--no-window), or there is no display for the window (--reload: when no\n"
           "program without its window runs with the file or it does not answer), 2\n"
           "for an unknown option (or --log - with the window).\n";
}

std::string VersionText() {
    return "Kestrana " KESTRANA_VERSION "\n";
}
