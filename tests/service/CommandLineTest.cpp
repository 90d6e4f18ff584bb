#include "service/CommandLine.h"

#include "TestSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::kWindows;

TCommandLine parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "kestrana");
    return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLine, ReadsEachOptionAndNamesTheFirstThatIsNot) {
    EXPECT_TRUE(parse({"--no-window"}).NoWindow);
    EXPECT_TRUE(parse({"--help"}).Help);
    EXPECT_TRUE(parse({"--version"}).Version);
    EXPECT_TRUE(parse({"--reload"}).Reload);
    const TCommandLine none = parse({});
    EXPECT_FALSE(none.NoWindow || none.Help || none.Version || !none.Error.empty());
    EXPECT_EQ(none.LogFile, "");
    const TCommandLine logged = parse({"--log", "-", "--no-window"});
    EXPECT_EQ(logged.LogFile, "-");
    EXPECT_TRUE(logged.NoWindow);
    EXPECT_EQ(parse({"--log", "./--no-window"}).LogFile, "./--no-window") << "a file of that name";
    EXPECT_EQ(parse({"--log", "-x"}).LogFile, "-x");

    const struct {
        std::vector<const char*> arguments;
        const char* error;
    } wrong[] = {
        {{"--no-windows"}, "unknown option '--no-windows'"},
        {{"--no-window", "-x", "--bad"}, "unknown option '-x'"},
        {{"-"}, "unknown option '-'"},
        {{"--no-window", "kestrana.ini"}, "unexpected argument 'kestrana.ini'"},
        {{"--NO-WINDOW"}, "unknown option '--NO-WINDOW'"},
        {{"--no-window", "--log"}, "option '--log' needs a file"},
        {{"--log", ""}, "option '--log' needs a file"},
        {{"--log", "--no-window"}, "option '--log' needs a file"},
        {{"--no-window", "--log", "--"}, "option '--log' needs a file"},
        {{"--log", "--log", "x"}, "option '--log' needs a file"},
    };
    for (const auto& c : wrong)
        EXPECT_EQ(parse(c.arguments).Error, c.error) << c.error;
}

TEST(CommandLine, UsageIsOneLineAndTheHelpNamesEveryOption) {
    const std::string usage = UsageText();
    EXPECT_EQ(usage.find('\n'), usage.size() - 1) << usage;
    const std::string help = HelpText();
    EXPECT_EQ(help.rfind(usage, 0), 0u) << help;
    for (const char* option :
         {"--no-window", "--log FILE", "--reload", "--help", "--version", "Ctrl+C"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // The IPv6 forms, with an example line of a mapping on both families,
    // and the UDP keys with a datagram mapping's line.
    for (const char* form : {"[::1]", "ListenAddress=127.0.0.1, ::1", "fd00::/8",
                             "listening on 127.0.0.1:5173 and [::1]:5173", "Protocol=UDP",
                             "IdleSeconds", "listening on udp 0.0.0.0:5353"})
        EXPECT_NE(help.find(form), std::string::npos) << form;
    EXPECT_EQ(VersionText(), "Kestrana " KESTRANA_VERSION "\n");
}

// Each platform's help names the requests that end the program there and
// the file as that platform's program names it.
TEST(CommandLine, HelpNamesThisPlatformsEndRequestsAndFile) {
    const std::string help = HelpText();
    const struct {
        const char* text;
        bool onWindows;
        bool elsewhere;
    } cases[] = {
        {"(SIGTERM, SIGINT or\n", false, true},
        {"SIGHUP", false, true},
        {"(Ctrl+C or\n                Ctrl+Break in its console, the console's close, or the\n"
         "                sign-out or shut down)",
         true, false},
        {"beside the program (Kestrana.ini)", true, false},
        {"beside the program (kestrana.ini)", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(help.find(c.text) != std::string::npos, kWindows ? c.onWindows : c.elsewhere)
            << c.text << "\n in:\n"
            << help;
}

} // namespace
