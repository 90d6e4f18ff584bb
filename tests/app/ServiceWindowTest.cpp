// The window beside the real program without its window on the same file:
// that program runs the mappings and each row shows its state of the row's
// mapping; the user's changes are saved at once and reach it (checked by
// connecting); a start that fails there is shown in the error display;
// once it has ended, the window takes the lock and runs the mappings before
// it says so. A program without its window that starts while the window
// holds the file takes it over: the window hands it over and goes on beside
// it, unless its editor is open.

#include "AppFixture.h"
#include "DesktopDriver.h"
#include "LoopbackPeers.h"
#include "TestProgram.h"
#include "TestSystem.h"
#include "app/Form_Edit.h"
#include "app/LockForWindow.h"
#include "app/Main.h"
#include "service/InstanceLock.h"
#include "service/ServiceChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/types.h>
#endif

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
        if (lock)
            earlierLocks.push_back(std::move(lock)); // an earlier window's, which it uses on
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

    // The window alone on the file, holding its lock, as the program opens it.
    TMainForm& OpenHolding(const std::string& content) {
        WriteBytes(path, content);
        lock = std::make_unique<TInstanceLock>(path, TRunMode::Window);
        EXPECT_TRUE(lock->TryTake());
        form = std::make_unique<TMainForm>(Application(), path, lock.get());
        EXPECT_FALSE(form->BesideService());
        ShowActive(*form);
        return *form;
    }

    // Starts a program without its window on the file while the window's
    // loop runs (the window answers it there); true once it has said the line.
    bool StartServiceBeside(const std::string& name, const std::string& line) {
        service = std::make_unique<TestProgram>(folder, KESTRANA_PROGRAM, name,
                                                std::vector<std::string>{"--no-window"});
        return WaitUntil([&] { return service->Errors().find(line) != std::string::npos; }, 20s);
    }

    // The window's answer on the channel, asked from another thread while
    // the window's loop runs.
    std::optional<std::string> AskWindow(const std::string& request) {
        auto answer = std::async(std::launch::async, [key = lock->Key(), request] {
            return AskService(key, ThisProcessId(), request, 1s);
        });
        WaitUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 5s);
        return answer.get();
    }

    // The process that holds the file's lock, and how.
    std::optional<TLockHolder> Holder() const {
        TInstanceLock other(path, TRunMode::NoWindow);
        EXPECT_FALSE(other.TryTake());
        return other.Holder();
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

    // How many reloads the service has said.
    size_t Reloads() const {
        const std::string errors = service->Errors();
        size_t count = 0;
        for (size_t at = errors.find("reloaded:"); at != std::string::npos;
             at = errors.find("reloaded:", at + 1))
            ++count;
        return count;
    }

    TempFolder folder;
    std::string path = folder.File("kestrana.ini");
    std::unique_ptr<TestProgram> service;
    std::unique_ptr<TInstanceLock> lock;
    std::vector<std::unique_ptr<TInstanceLock>> earlierLocks;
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

TEST_F(ServiceWindow, TheServicesEndHandsTheMappingsToTheWindowAndARestartTakesThemBack) {
    using Clock = std::chrono::steady_clock;
    Target a{Target::NamedEchoHandler("A")};
    const std::vector<uint16_t> ports = RefusingPorts(2);
    StartService(Section(0, "Web", ports[0], "127.0.0.1", a.Port(), true) +
                     Section(1, "Off", ports[1], "127.0.0.1", a.Port(), false),
                 "Web: listening on");
    OpenBeside();
    ASSERT_TRUE(Shows(0, "Active"));
    ErrorRecorder recorder;
    bool relaysAtTheBox = false;
    Clock::duration boxAfter{};
    const Clock::time_point killed = Clock::now();
    recorder.OnShow = [&] {
        boxAfter = Clock::now() - killed;
        relaysAtTheBox = Reaches(ports[0], "A");
    };
    service->Kill();
    ASSERT_TRUE(WaitUntil([&] { return !recorder.Shown().empty(); }, 15s));
    EXPECT_EQ(recorder.Shown(), (std::vector<std::pair<std::string, std::string>>{
                                    {Application().Title(), ServiceEndedText()}}));
    EXPECT_TRUE(relaysAtTheBox) << "the mappings run before the box";
    EXPECT_LT(boxAfter, 2s);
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

    // as a service manager restarts it
    recorder.OnShow = {};
    const PortWatch watch(ports[0]);
    const Clock::time_point restarted = Clock::now();
    ASSERT_TRUE(StartServiceBeside("restarted", "Web: listening on")) << service->Errors();
    const Clock::duration handOver = Clock::now() - restarted;
    EXPECT_TRUE(form->BesideService());
    EXPECT_FALSE(lock->Held());
    EXPECT_FALSE(RecordOf(Row(0))->Server->Active());
    EXPECT_TRUE(Reaches(ports[0], "A"));
    EXPECT_LE(watch.LongestGap(), handOver);
    EXPECT_TRUE(Shows(0, "Active"));
    EXPECT_EQ(recorder.Shown().size(), 1u);
}

TEST_F(ServiceWindow, AServiceThatStartsTakesTheMappingsOverFromTheWindow) {
    using Clock = std::chrono::steady_clock;
    Target a{Target::NamedEchoHandler("A")}, b{Target::NamedEchoHandler("B")};
    const std::vector<uint16_t> ports = RefusingPorts(2);
    const std::string sections = Section(0, "Web", ports[0], "127.0.0.1", a.Port(), true) +
                                 Section(1, "Off", ports[1], "127.0.0.1", a.Port(), false);
    OpenHolding("; by hand\r\n" + sections);
    ASSERT_TRUE(Reaches(ports[0], "A"));
    ErrorRecorder recorder;

    const PortWatch watch(ports[0]);
    const Clock::time_point begun = Clock::now();
    ASSERT_TRUE(StartServiceBeside("service", "Web: listening on")) << service->Errors();
    const Clock::duration handOver = Clock::now() - begun;
    EXPECT_TRUE(Reaches(ports[0], "A"));
    EXPECT_LE(watch.LongestGap(), handOver) << "no gap longer than the hand-over";
    EXPECT_LT(watch.LongestGap(), 5s);
    EXPECT_EQ(ReadBytes(path), sections) << "saved by the window as its close saves";
    EXPECT_TRUE(form->BesideService());
    EXPECT_FALSE(lock->Held());
    const std::optional<TLockHolder> holder = Holder();
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->Pid, service->ProcessId());
    EXPECT_EQ(holder->Mode, TRunMode::NoWindow);
    EXPECT_FALSE(RecordOf(Row(0))->Server->Active()) << "the window's own server stopped";
    EXPECT_TRUE(Shows(0, "Active"));
    EXPECT_TRUE(Shows(1, "Down"));

    // from now on the window drives it
    Edit(0, {"Web", std::to_string(ports[0]), "127.0.0.1", std::to_string(b.Port())});
    EXPECT_TRUE(Reaches(ports[0], "B")) << service->Errors();
    EXPECT_TRUE(recorder.Shown().empty());
    EXPECT_FALSE(service->WaitForExit(0ms));
}

TEST_F(ServiceWindow, AServiceEndsAsBeforeWhenTheWindowsEditorIsOpen) {
    Target a{Target::NamedEchoHandler("A")};
    const uint16_t web = RefusingPort();
    OpenHolding(Section(0, "Web", web, "127.0.0.1", a.Port(), true));
    std::optional<int> exitCode;
    WhenModal<TEditForm>([&](TEditForm& dialog) {
        service = std::make_unique<TestProgram>(folder, KESTRANA_PROGRAM, "service",
                                                std::vector<std::string>{"--no-window"});
        WaitUntil([&] { return (exitCode = service->WaitForExit(0ms)).has_value(); }, 20s);
        dialog.Btn_Cancel->Click();
    });
    ClickRow(*form->MapList, 0);
    form->Button3->Click();
    EXPECT_EQ(exitCode, 1);
    // one line, of a text stream on Windows (CR LF)
    const std::string line = "Kestrana is already running with this mapping file (process " +
                             std::to_string(ThisProcessId()) + ", the window).";
    EXPECT_TRUE(service->Errors() == line + "\n" || service->Errors() == line + "\r\n")
        << service->Errors();
    EXPECT_FALSE(form->BesideService());
    EXPECT_TRUE(lock->Held());
    EXPECT_TRUE(Reaches(web, "A"));
}

TEST_F(ServiceWindow, WhenTheServiceEndsOneWindowTakesOverAndTheOtherCloses) {
    Target a{Target::NamedEchoHandler("A")};
    const uint16_t web = RefusingPort();
    StartService(Section(0, "Web", web, "127.0.0.1", a.Port(), true), "Web: listening on");
    OpenBeside();
    TInstanceLock secondLock(path, TRunMode::Window);
    ASSERT_FALSE(secondLock.TryTake());
    TMainForm second(Application(), path, &secondLock);
    ASSERT_TRUE(second.BesideService());
    ShowActive(second);
    ErrorRecorder recorder;
    service->Kill();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Shown().size() == 2; }, 15s))
        << ::testing::PrintToString(recorder.Texts());
    const bool firstTook = !form->BesideService();
    TMainForm& taker = firstTook ? *form : second;
    TMainForm& other = firstTook ? second : *form;
    EXPECT_FALSE(taker.BesideService());
    EXPECT_FALSE(taker.Closed());
    EXPECT_TRUE(other.Closed()) << "one window per file without a service";
    EXPECT_NE(lock->Held(), secondLock.Held());
    std::vector<std::string> texts = recorder.Texts();
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> expected{ErrorText(ServiceEndedText()), ErrorText(OtherWindowText())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(Reaches(web, "A"));
}

TEST_F(ServiceWindow, NoHandlerRunsOnceTheCloseHasBegun) {
    Target a{Target::NamedEchoHandler("A")};
    const uint16_t web = RefusingPort();
    StartService(Section(0, "Web", web, "127.0.0.1", a.Port(), true), "Web: listening on");
    OpenBeside();
    ErrorRecorder recorder;
    form->Close();
    service->Kill();
    Pump();
    WaitUntil([] { return false; }, 1500ms);
    EXPECT_TRUE(recorder.Shown().empty());
    EXPECT_FALSE(lock->Held()) << "nothing taken over";
    EXPECT_TRUE(IsFree(web));

    // a window that held the file answers nothing after its close
    form.reset();
    lock.reset();
    OpenHolding(Section(0, "Web", web, "127.0.0.1", a.Port(), true));
    EXPECT_NE(AskWindow(kStatusRequest).value_or(""), "") << "it answers while it is open";
    form->Close();
    EXPECT_EQ(AskWindow("handover 1").value_or(""), "");
    EXPECT_EQ(AskWindow(kStatusRequest).value_or(""), "");
    EXPECT_TRUE(recorder.Shown().empty());
}

// A hand edit (a target changed, a section added) reaches the service and
// the window's rows; a change in the window then edits the file as it
// stands, so the hand edit stays, in the file and in the relays. One change
// in the window is one reload of the service.
TEST_F(ServiceWindow, AHandEditIsFollowedAndAChangeInTheWindowKeepsIt) {
    Target a{Target::NamedEchoHandler("A")}, b{Target::NamedEchoHandler("B")};
    const std::vector<uint16_t> ports = RefusingPorts(3);
    const uint16_t web = ports[0], mail = ports[1], hand = ports[2];
    StartService(Section(0, "Web", web, "127.0.0.1", a.Port(), true) +
                     Section(1, "Mail", mail, "127.0.0.1", a.Port(), true),
                 "Mail: listening on");
    OpenBeside();
    ErrorRecorder recorder;

    const std::string handEdited =
        Section(0, "Web", web, "127.0.0.1", b.Port(), true) +
        Section(1, "Mail", mail, "127.0.0.1", a.Port(), true) +
        "[Hand]\r\nItemName=Hand\r\nDefaultPort=" + std::to_string(hand) +
        "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(a.Port()) + "\r\nEnabled=1\r\n";
    WriteBytes(path, handEdited);
    ASSERT_TRUE(WaitUntil([&] {
        return form->MapList->Count() == 3 &&
               ShownRow(*form->MapList, 0)[2] == std::to_string(b.Port());
    })) << "the window follows the hand edit";
    EXPECT_EQ(ShownRow(*form->MapList, 2)[0], "Hand");
    EXPECT_TRUE(Shows(2, "Active"));
    EXPECT_TRUE(Reaches(web, "B")) << service->Errors();
    const size_t reloads = Reloads();

    ClickRow(*form->MapList, 1);
    form->Button5->Click(); // Stop Mail
    EXPECT_TRUE(WaitFor([&] { return IsFree(mail); })) << service->Errors();
    EXPECT_TRUE(Shows(1, "Down"));
    const std::string edited = Section(0, "Web", web, "127.0.0.1", b.Port(), true) +
                               Section(1, "Mail", mail, "127.0.0.1", a.Port(), false) +
                               Section(2, "Hand", hand, "127.0.0.1", a.Port(), true);
    EXPECT_EQ(ReadBytes(path), edited);
    EXPECT_TRUE(Reaches(web, "B")) << "the hand edit is not undone: " << service->Errors();
    EXPECT_TRUE(Reaches(hand, "A")) << service->Errors();
    EXPECT_EQ(Reloads(), reloads + 1);
    EXPECT_FALSE(WaitFor([&] { return Reloads() > reloads + 1; }, 2s))
        << "one change, one reload: " << service->Errors();
    EXPECT_TRUE(recorder.Shown().empty());

    form->Close();
    EXPECT_EQ(ReadBytes(path), edited) << "the close writes nothing";
    EXPECT_TRUE(Reaches(hand, "A"));
}

// The mapping that the user changes was changed by hand since the window
// showed it (before the window followed): the window shows the file's
// state and says so, and the file keeps the hand edit.
TEST_F(ServiceWindow, AMappingChangedMeanwhileIsShownAsItIsAndNotOverwritten) {
    Target a{Target::NamedEchoHandler("A")}, b{Target::NamedEchoHandler("B")};
    const std::vector<uint16_t> ports = RefusingPorts(2);
    StartService(Section(0, "Web", ports[0], "127.0.0.1", a.Port(), true) +
                     Section(1, "Mail", ports[1], "127.0.0.1", a.Port(), true),
                 "Mail: listening on");
    OpenBeside();
    ClickRow(*form->MapList, 0);
    const std::string handEdited = Section(0, "Web", ports[0], "127.0.0.1", b.Port(), true) +
                                   Section(1, "Mail", ports[1], "127.0.0.1", a.Port(), true);
    WriteBytes(path, handEdited);
    ErrorRecorder recorder;
    form->Button5->Click(); // Stop Web, as the window showed it
    EXPECT_EQ(recorder.Texts(),
              std::vector<std::string>{"Web has been changed in the mapping file meanwhile; the "
                                       "window now shows it as it is there. Your change was not "
                                       "made."});
    EXPECT_EQ(ShownRow(*form->MapList, 0)[2], std::to_string(b.Port()));
    EXPECT_TRUE(RecordOf(Row(0))->Enabled);
    EXPECT_EQ(ReadBytes(path), handEdited);
    EXPECT_TRUE(WaitFor([&] { return Reaches(ports[0], "B"); })) << service->Errors();

    form->Button5->Click(); // again, on what it now shows
    EXPECT_TRUE(WaitFor([&] { return IsFree(ports[0]); })) << service->Errors();
    EXPECT_EQ(ReadBytes(path), Section(0, "Web", ports[0], "127.0.0.1", b.Port(), false) +
                                   Section(1, "Mail", ports[1], "127.0.0.1", a.Port(), true));
    EXPECT_EQ(recorder.Texts().size(), 1u);
}

// Two windows beside the service, each changing another mapping, then both
// closing: neither undoes the other's change.
TEST_F(ServiceWindow, TwoWindowsEachChangeTheirMappingAndBothChangesStay) {
    Target a{Target::NamedEchoHandler("A")}, b{Target::NamedEchoHandler("B")};
    const std::vector<uint16_t> ports = RefusingPorts(2);
    const uint16_t web = ports[0], mail = ports[1];
    StartService(Section(0, "Web", web, "127.0.0.1", a.Port(), true) +
                     Section(1, "Mail", mail, "127.0.0.1", a.Port(), true),
                 "Mail: listening on");
    OpenBeside();
    std::unique_ptr<TMainForm> first = std::move(form);
    OpenBeside();
    std::unique_ptr<TMainForm> second = std::move(form);
    ErrorRecorder recorder;

    form = std::move(first);
    ClickRow(*form->MapList, 0);
    form->Button5->Click(); // Stop Web
    first = std::move(form);
    form = std::move(second);
    Edit(1, {"Mail", std::to_string(mail), "127.0.0.1", std::to_string(b.Port())});
    second = std::move(form);
    EXPECT_TRUE(recorder.Shown().empty());

    first->Close();
    second->Close();
    EXPECT_EQ(ReadBytes(path), Section(0, "Web", web, "127.0.0.1", a.Port(), false) +
                                   Section(1, "Mail", mail, "127.0.0.1", b.Port(), true));
    EXPECT_TRUE(WaitFor([&] { return IsFree(web); })) << service->Errors();
    EXPECT_TRUE(Reaches(mail, "B")) << service->Errors();
    form = std::move(first); // the fixture's, which goes before the service
}

#ifndef _WIN32
// A program stopped by SIGSTOP accepts no one and answers nothing: each of
// the window's questions ends at its deadline, so neither a click nor a poll
// freezes the window, and the edit that the click made is all it writes.
// (POSIX only: Windows has no stop signal to send to a process.)
TEST_F(ServiceWindow, AStoppedServiceNeverFreezesTheWindow) {
    Target a{Target::NamedEchoHandler("A")};
    const uint16_t web = RefusingPort();
    StartService(Section(0, "Web", web, "127.0.0.1", a.Port(), true), "Web: listening on");
    OpenBeside();
    ErrorRecorder recorder;
    const auto pid = static_cast<pid_t>(service->ProcessId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);

    ClickRow(*form->MapList, 0);
    const auto clicked = std::chrono::steady_clock::now();
    form->Button5->Click(); // Stop
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, 3s)
        << "the click waits within its budget";
    const auto polled = std::chrono::steady_clock::now();
    WaitUntil([] { return false; }, 2s); // a few polls of the window's timer
    EXPECT_LT(std::chrono::steady_clock::now() - polled, 5s) << "no poll waits past its budget";
    EXPECT_EQ(ReadBytes(path), Section(0, "Web", web, "127.0.0.1", a.Port(), false));

    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(WaitUntil([&] { return IsFree(web); }, 10s)) << service->Errors();
    form->Close();
    EXPECT_EQ(ReadBytes(path), Section(0, "Web", web, "127.0.0.1", a.Port(), false));
    EXPECT_TRUE(recorder.Shown().empty());
}
#endif

} // namespace
