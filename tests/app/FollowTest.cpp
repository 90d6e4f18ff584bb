// The real program without its window follows its mapping file: an edit
// saved the way the window saves (a new file renamed over the old) or
// written in place reaches the mapping that it touches within a second,
// checked by connecting; kestrana --reload asks it to read the file now.

#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestProgram.h"
#include "TestSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

std::string section(const std::string& name, uint16_t port, uint16_t target,
                    const std::string& more = "") {
    return "[" + name + "]\r\nItemName=" + name + "\r\nDefaultPort=" + std::to_string(port) +
           "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(target) +
           "\r\nEnabled=1\r\n" + more + "\r\n";
}

// The program's copy in the folder, beside its mapping file, with its
// standard output and error in files of their own there (which the watch
// must tell from the mapping file).
class Program : public TestProgram {
  public:
    Program(const TempFolder& folder, const std::string& name,
            const std::vector<std::string>& arguments)
        : TestProgram(folder, KESTRANA_PROGRAM, name, arguments) {}
};

// The window's way: a new file, renamed over the old one.
void saveByReplacing(const TempFolder& folder, const std::string& text) {
    WriteBytes(folder.File("kestrana.ini.new"), text);
    fs::rename(folder.File("kestrana.ini.new"), folder.File("kestrana.ini"));
}

TEST(Follow, AnEditReachesItsMappingAloneWhileOpenRelaysGoOn) {
    const TempFolder folder;
    Target a{Target::NamedEchoHandler("A")}, b{Target::NamedEchoHandler("B")},
        m{Target::NamedEchoHandler("M")};
    const std::vector<uint16_t> ports = RefusingPorts(3);
    const uint16_t web = ports[0], mail = ports[1], db = ports[2];
    WriteBytes(folder.File("kestrana.ini"),
               section("Web", web, a.Port()) + section("Mail", mail, m.Port()));
    Program program(folder, "service", {"--no-window"});
    ASSERT_TRUE(program.WaitForError("Mail: listening on")) << program.Errors();
    Client open(web);
    ASSERT_TRUE(Reaches(open, "A"));

    saveByReplacing(folder, section("Web", web, b.Port()) + section("Db", db, a.Port()));
    ASSERT_TRUE(program.WaitForError("reloaded: 1 started, 1 stopped, 1 changed, 0 unchanged\n"))
        << program.Errors();
    const std::string errors = program.Errors();
    EXPECT_NE(errors.find("Mail: stopped (removed from the file)\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Web: target changed to 127.0.0.1:" + std::to_string(b.Port()) + "\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Db: started\n"), std::string::npos) << errors;
    EXPECT_TRUE(open.Send("more") && open.ReadExactly(4) == "more") << "the open relay goes on";
    EXPECT_TRUE(Reaches(web, "B"));
    EXPECT_TRUE(Reaches(db, "A"));
    EXPECT_TRUE(IsFree(mail));
}

// A file written in place in parts within the settling time: the part
// changes nothing; the whole file, once written, is applied. (A part that
// stays for the settling time is taken as whole: Notepad writes no line end
// after the last line.)
TEST(Follow, AHalfWrittenFileChangesNothingAndTheWholeOneApplies) {
    const TempFolder folder;
    Target a{Target::NamedEchoHandler("A")}, b{Target::NamedEchoHandler("B")};
    const uint16_t web = RefusingPort();
    WriteBytes(folder.File("kestrana.ini"), section("Web", web, a.Port()));
    Program program(folder, "service", {"--no-window"});
    ASSERT_TRUE(program.WaitForError("Web: listening on")) << program.Errors();

    const std::string edited = section("Web", web, b.Port(), "AllowFrom=127.0.0.1\r\n");
    WriteBytes(folder.File("kestrana.ini"), edited.substr(0, edited.size() - 12));
    WriteBytes(folder.File("kestrana.ini"), edited);
    ASSERT_TRUE(program.WaitForError("reloaded: 0 started, 0 stopped, 1 changed, 0 unchanged\n"))
        << program.Errors();
    EXPECT_EQ(program.Errors().find("Invalid AllowFrom"), std::string::npos)
        << "the part was applied: " << program.Errors();
    EXPECT_TRUE(Reaches(web, "B"));
}

TEST(Follow, ReloadPrintsTheReportOfTheProgramThatHoldsTheFile) {
    const TempFolder folder;
    Target a{Target::NamedEchoHandler("A")};
    const uint16_t web = RefusingPort();
    WriteBytes(folder.File("kestrana.ini"), section("Web", web, a.Port()));

    Program none(folder, "alone", {"--reload"});
    EXPECT_EQ(none.WaitForExit(), 1) << "no program holds the file";
    EXPECT_EQ(none.Errors(), "No Kestrana program runs with the mapping file \"" +
                                 folder.File("kestrana.ini") + "\".\n");
    EXPECT_EQ(none.Output(), "");

    Program service(folder, "service", {"--no-window"});
    ASSERT_TRUE(service.WaitForError("Web: listening on")) << service.Errors();
    Program reload(folder, "reload", {"--reload"});
    EXPECT_EQ(reload.WaitForExit(), 0) << reload.Errors();
    EXPECT_EQ(reload.Output(), "reloaded: 0 started, 0 stopped, 0 changed, 1 unchanged\n");
    EXPECT_TRUE(service.WaitForError("reloaded: 0 started, 0 stopped, 0 changed, 1 unchanged\n"))
        << "the report goes to the service's own lines too";
    EXPECT_TRUE(Reaches(web, "A"));
}

} // namespace
