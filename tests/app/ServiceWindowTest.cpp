// The window beside the real program without its window on the same file:
// that program runs the mappings and each row shows its state of the row's
// mapping; the user's changes are saved at once and reach it (checked by
// connecting); a start that fails there is shown in the error display;
// once it has ended, the window takes the lock and runs the mappings.

#include "AppFixture.h"
#include "DesktopDriver.h"
#include "LoopbackPeers.h"
#include "TestProgram.h"
#include "TestSystem.h"
#include "app/Form_Edit.h"
#include "app/LockForWindow.h"
#include "app/Main.h"
#include "service/InstanceLock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace app_testing;
using namespace desktop_testing;
using namespace testing_support;

class ServiceWindow : public ::testing::Test {
  protected:
    // The program without its window on the file, once it has said the line.
    void StartService(const std::string& content, const std::string& line) {
        WriteBytes(path, content);
        service = std::make_unique<TestProgram>(folder, KESTRANA_PROGRAM, "service",
                                                std::vector<std::string>{"--no-window"});
        ASSERT_TRUE(service->WaitForError(line)) << service->Errors();
    }

    // The window as the program opens it on a file that the service holds:
    // the box that says so once, then the window beside it.
    TMainForm& OpenBeside() {
        lock = std::make_unique<TInstanceLock>(path, TRunMode::Window);
        std::ostringstream lines;
        {
            ErrorRecorder recorder;
            EXPECT_EQ(TakeLockForWindow(Application(), *lock, lines), TWindowStart::BesideService);
            EXPECT_EQ(recorder.Texts(), std::vector<std::string>{BesideServiceText()});
        }
        EXPECT_FALSE(lock->Held());
        form = std::make_unique<TMainForm>(Application(), path, lock.get());
        EXPECT_TRUE(form->BesideService());
        ShowActive(*form);
        return *form;
    }

    // The row shows the status with its image, within the deadline.
    bool Shows(int index, const std::string& status, std::chrono::milliseconds deadline = 10s) {
        return WaitUntil(
            [&] {
                const std::vector<std::string> row = ShownRow(*form->MapList, index);
                return row.size() == 5 && row[4] == status &&
                       ShownImage(*form->MapList, index) == (status == "Active" ? 0 : 1);
            },
            deadline);
    }

    TListItem* Row(int index) const { return form->MapList->Item(index); }

    void Edit(int index, const std::vector<std::string>& fields) {
        if (index >= 0)
            ClickRow(*form->MapList, index);
        WhenModal<TEditForm>([fields](TEditForm& dialog) {
            dialog.NameEdit->SetText(fields[0]);
            dialog.DefaultPortEdit->SetText(fields[1]);
            dialog.MappedHostEdit->SetText(fields[2]);
            dialog.MappedPortEdit->SetText(fields[3]);
            dialog.Btn_OK->Click();
        });
        (index >= 0 ? form->Button3 : form->Button2)->Click();
    }

    TempFolder folder;
    std::string path = folder.File("kestrana.ini");
    std::unique_ptr<TestProgram> service;
    std::unique_ptr<TInstanceLock> lock;
    std::unique_ptr<TMainForm> form; // goes first
};

TEST_F(ServiceWindow, RowsFollowTheServicesStateOfEachMapping) {
    Target a{Target::NamedEchoHandler("A")};
    auto taken = std::make_unique<Listener>();
    const uint16_t mail = taken->Port();
    const std::vector<uint16_t> ports = RefusingPorts(2);
    StartService(Section(0, "Web", ports[0], "127.0.0.1", a.Port(), true) +
                     Section(1, "Mail", mail, "127.0.0.1", a.Port(), true) +
                     Section(2, "Off", ports[1], "127.0.0.1", a.Port(), false),
                 "Mail: cannot listen on");
    OpenBeside();
    ASSERT_EQ(form->MapList->Count(), 3);
    EXPECT_TRUE(Shows(0, "Active"));
    EXPECT_TRUE(Shows(1, "Down"));
    EXPECT_TRUE(Shows(2, "Down"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(RecordOf(Row(i))->Server->Active()) << "the window runs no server itself";
    }
    EXPECT_TRUE(Reaches(ports[0], "A"));

    taken.reset(); // the service's next try takes the port
    EXPECT_TRUE(Shows(1, "Active", 20s)) << service->Errors();
    EXPECT_TRUE(Reaches(mail, "A"));
    EXPECT_TRUE(Shows(2, "Down"));
}

TEST_F(ServiceWindow, AStartThatFailsInTheServiceShowsItsMessageInTheErrorDisplay) {
    Target a{Target::NamedEchoHandler("A")};
    Listener taken;
    const uint16_t web = RefusingPort();
    StartService(Section(0, "Web", web, "127.0.0.1", a.Port(), true) +
                     Section(1, "Taken", taken.Port(), "127.0.0.1", a.Port(), false),
                 "Web: listening on");
    OpenBeside();
    ErrorRecorder recorder;
    ClickRow(*form->MapList, 1);
    form->Button4->Click();
    EXPECT_EQ(recorder.Shown(), (std::vector<std::pair<std::string, std::string>>{
                                    {Application().Title(), kBindFailure}}));
    EXPECT_TRUE(Shows(1, "Down"));
    EXPECT_NE(ReadBytes(path).find(Section(1, "Taken", taken.Port(), "127.0.0.1", a.Port(), true)),
              std::string::npos)
        << "saved enabled at once: " << ReadBytes(path);
    EXPECT_TRUE(service->WaitForError("Taken: cannot listen on")) << service->Errors();
    EXPECT_TRUE(Shows(0, "Active"));
}

TEST_F(ServiceWindow, EachChangeInTheWindowReachesTheServiceAndTheCloseLeavesItRunning) {
    Target a{Target::NamedEchoHandler("A")}, b{Target::NamedEchoHandler("B")};
    const std::vector<uint16_t> ports = RefusingPorts(2);
    const uint16_t web = ports[0], added = ports[1];
    StartService(Section(0, "Web", web, "127.0.0.1", a.Port(), true), "Web: listening on");
    OpenBeside();
    ErrorRecorder recorder;

    Edit(0, {"Web", std::to_string(web), "127.0.0.1", std::to_string(b.Port())});
    EXPECT_TRUE(Reaches(web, "B")) << service->Errors();
    EXPECT_EQ(ShownRow(*form->MapList, 0)[2], std::to_string(b.Port()));
    EXPECT_TRUE(Shows(0, "Active"));

    form->Button5->Click(); // Stop
    EXPECT_TRUE(WaitFor([&] { return IsFree(web); })) << service->Errors();
    EXPECT_TRUE(Shows(0, "Down"));
    form->Button4->Click(); // Start
    EXPECT_TRUE(Reaches(web, "B")) << service->Errors();
    EXPECT_TRUE(Shows(0, "Active"));

    Edit(-1, {"Added", std::to_string(added), "127.0.0.1", std::to_string(a.Port())});
    ASSERT_EQ(form->MapList->Count(), 2);
    EXPECT_TRUE(Shows(1, "Down")) << "added stopped";
    ClickRow(*form->MapList, 1);
    form->Button4->Click();
    EXPECT_TRUE(Reaches(added, "A")) << service->Errors();
    EXPECT_TRUE(Shows(1, "Active"));

    ClickRow(*form->MapList, 0);
    form->Button1->Click(); // Remove
    EXPECT_TRUE(WaitFor([&] { return IsFree(web); })) << service->Errors();
    ASSERT_EQ(form->MapList->Count(), 1);
    EXPECT_TRUE(Shows(0, "Active"));
    EXPECT_TRUE(recorder.Shown().empty());

    form->Close();
    EXPECT_EQ(ReadBytes(path), Section(0, "Added", added, "127.0.0.1", a.Port(), true));
    EXPECT_FALSE(service->WaitForExit(500ms)) << "the service goes on";
    EXPECT_TRUE(Reaches(added, "A"));
}

TEST_F(ServiceWindow, TheServicesEndHandsTheMappingsToTheWindow) {
    Target a{Target::NamedEchoHandler("A")};
    const std::vector<uint16_t> ports = RefusingPorts(2);
    StartService(Section(0, "Web", ports[0], "127.0.0.1", a.Port(), true) +
                     Section(1, "Off", ports[1], "127.0.0.1", a.Port(), false),
                 "Web: listening on");
    OpenBeside();
    ASSERT_TRUE(Shows(0, "Active"));
    ErrorRecorder recorder;
    service->Kill();
    ASSERT_TRUE(WaitUntil([&] { return !recorder.Shown().empty(); }, 15s));
    EXPECT_EQ(recorder.Shown(), (std::vector<std::pair<std::string, std::string>>{
                                    {Application().Title(), ServiceEndedText()}}));
    EXPECT_EQ(recorder.Icons(), std::vector<TBoxIcon>{TBoxIcon::Information});
    EXPECT_FALSE(form->BesideService());
    EXPECT_TRUE(RecordOf(Row(0))->Server->Active()) << "the window's own server";
    EXPECT_FALSE(RecordOf(Row(1))->Server->Active());
    EXPECT_TRUE(Shows(0, "Active"));
    EXPECT_TRUE(Shows(1, "Down"));
    EXPECT_TRUE(Reaches(ports[0], "A"));

    EXPECT_TRUE(lock->Held());
    TInstanceLock next(path, TRunMode::NoWindow);
    EXPECT_FALSE(next.TryTake());
    const std::optional<TLockHolder> holder = next.Holder();
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->Pid, ThisProcessId());
    EXPECT_EQ(holder->Mode, TRunMode::Window);
    EXPECT_EQ(recorder.Shown().size(), 1u) << "said once";
}

} // namespace
