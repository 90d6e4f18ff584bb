// The real kestrana.exe without its window follows its mapping file under
// Wine: an edit saved the way the window saves (a new file renamed over the
// old) or written in place reaches the mapping that it touches, checked by
// connecting; kestrana.exe --reload asks it, through its pipe, to read the
// file now.

#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestProgram.h"
#include "TestSystem.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// kestrana.exe beside its file, started with the arguments, its standard
// output and error in files of their own (which the watch must tell from
// the mapping file).
class Program : public TestProgram {
  public:
    Program(const TempFolder& folder, const std::string& name, const std::string& arguments)
        : TestProgram(folder, KESTRANA_PROGRAM, name, {arguments}) {}
};

std::string section(const std::string& name, uint16_t port, uint16_t target,
                    const std::string& more = "") {
    return "[" + name + "]\r\nItemName=" + name + "\r\nDefaultPort=" + std::to_string(port) +
           "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(target) +
           "\r\nEnabled=1\r\n" + more + "\r\n";
}

// The window's way: a new file, renamed over the old one.
void saveByReplacing(const TempFolder& folder, const std::string& text) {
    WriteBytes(folder.Path() / "kestrana.ini.new", text);
    ASSERT_TRUE(MoveFileExW((folder.Path() / "kestrana.ini.new").c_str(),
                            (folder.Path() / "kestrana.ini").c_str(), MOVEFILE_REPLACE_EXISTING));
}

class FollowUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        // a console of its own, whichever this test program was given
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
    }
    const TempFolder folder;
    Target a{Target::NamedEchoHandler("A")};
    Target b{Target::NamedEchoHandler("B")};
    const std::vector<uint16_t> ports = RefusingPorts(2);
    const uint16_t web = ports[0];
    const uint16_t mail = ports[1];
};

TEST_F(FollowUnderWine, AnEditReachesItsMappingAloneWhileOpenRelaysGoOn) {
    WriteBytes(folder.Path() / "kestrana.ini",
               section("Web", web, a.Port()) + section("Mail", mail, a.Port()));
    Program program(folder, "service", "--no-window");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForError("Mail: listening on")) << program.Errors();
    Client open(web);
    ASSERT_TRUE(Reaches(open, "A"));

    saveByReplacing(folder, section("Web", web, b.Port()));
    ASSERT_TRUE(program.WaitForError("reloaded: 0 started, 1 stopped, 1 changed, 0 unchanged\r\n"))
        << program.Errors();
    EXPECT_NE(program.Errors().find("Mail: stopped (removed from the file)\r\n"),
              std::string::npos);
    EXPECT_TRUE(open.Send("more") && open.ReadExactly(4) == "more") << "the open relay goes on";
    EXPECT_TRUE(Reaches(web, "B"));
    EXPECT_TRUE(IsFree(mail));

    // written in place in two parts within the settling time: the first part
    // changes nothing (it would disable Web: "Enabled=1" is cut to "E")
    const std::string edited = section("Web", web, a.Port());
    WriteBytes(folder.Path() / "kestrana.ini", edited.substr(0, edited.size() - 12));
    WriteBytes(folder.Path() / "kestrana.ini", edited);
    ASSERT_TRUE(program.WaitForError("reloaded: 0 started, 0 stopped, 1 changed, 0 unchanged\r\n"))
        << program.Errors();
    EXPECT_EQ(program.Errors().find("(disabled)"), std::string::npos) << program.Errors();
    EXPECT_TRUE(Reaches(web, "A"));
}

TEST_F(FollowUnderWine, ReloadPrintsTheReportOfTheProgramThatHoldsTheFile) {
    WriteBytes(folder.Path() / "kestrana.ini", section("Web", web, a.Port()));
    {
        Program none(folder, "alone", "--reload");
        EXPECT_EQ(none.WaitForExit(), 1) << "no program holds the file";
        EXPECT_NE(none.Errors().find("No Kestrana program runs with the mapping file"),
                  std::string::npos)
            << none.Errors();
    }
    Program service(folder, "service", "--no-window");
    ASSERT_TRUE(service.WaitForError("Web: listening on")) << service.Errors();
    Program reload(folder, "reload", "--reload");
    EXPECT_EQ(reload.WaitForExit(), 0) << reload.Errors();
    EXPECT_EQ(reload.Output(), "reloaded: 0 started, 0 stopped, 0 changed, 1 unchanged\r\n");
    EXPECT_TRUE(Reaches(web, "A"));
}

} // namespace
