#include "mapping/KestranaLib.h"

#include "DesktopDriver.h"
#include "LoopbackPeers.h"
#include "net/IdException.h"
#include "vcl/Forms.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

std::unique_ptr<TMapItem> mapping(std::string name, int32_t defaultPort, std::string host,
                                  int32_t mappedPort, bool enabled) {
    auto item = std::make_unique<TMapItem>();
    item->ItemName = std::move(name);
    item->DefaultPort = defaultPort;
    item->MappedHost = std::move(host);
    item->MappedPort = mappedPort;
    item->Enabled = enabled;
    return item;
}

TMapItem* recordOf(TListItem* row) {
    return static_cast<TMapItem*>(row->Data());
}

uint16_t boundPort(TListItem* row) {
    return static_cast<uint16_t>(recordOf(row)->Server->BoundPort());
}

// True when bytes sent to the port come back through the relay.
bool relaysEcho(uint16_t port) {
    Client client(port);
    return client.Send("ping") && client.ReadExactly(4, 5s) == "ping";
}

void expectShows(TListItem* row, const std::string& caption, std::vector<std::string> subItems,
                 int image) {
    EXPECT_EQ(row->Caption(), caption);
    EXPECT_EQ(row->SubItems(), subItems);
    EXPECT_EQ(row->ImageIndex(), image);
}

class MapList : public ::testing::Test {
  protected:
    void TearDown() override { FreeMapItems(&list); }

    TForm form{desktop_testing::Application()};
    TListView& list = *new TListView(form);
    Target echo{Target::EchoHandler};
};

TEST_F(MapList, AddStartsEnabledMappingsAndShowsEveryRow) {
    const std::string target = std::to_string(echo.Port());
    TListItem* running = AddMapItem(&list, mapping("Echo", 0, "127.0.0.1", echo.Port(), true));
    TListItem* stopped = AddMapItem(&list, mapping("Odd", -1, "", 70000, false));

    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(0), running);
    EXPECT_EQ(list.Item(1), stopped);
    expectShows(running, "Echo", {"127.0.0.1", target, "0", "Active"}, 0);
    EXPECT_TRUE(relaysEcho(boundPort(running)));
    // Ports are not checked: shown as they are and passed on unchanged.
    expectShows(stopped, "Odd", {"", "70000", "-1", "Down"}, 1);
    EXPECT_FALSE(recordOf(stopped)->Server->Active());
    EXPECT_EQ(recordOf(stopped)->Server->DefaultPort(), -1);
    EXPECT_EQ(recordOf(stopped)->Server->MappedPort(), 70000);
}

TEST_F(MapList, ApplyRestartsARunningMappingAndEndsItsConnections) {
    const uint16_t port = RefusingPort();
    TListItem* row = AddMapItem(&list, mapping("Echo", port, "127.0.0.1", echo.Port(), true));
    Client open(port);
    ASSERT_TRUE(open.Send("x"));
    ASSERT_EQ(open.ReadExactly(1, 5s), "x");

    recordOf(row)->ItemName = "Renamed";
    ApplyMapItem(row, recordOf(row));
    EXPECT_TRUE(open.WaitForEnd(5s)) << "the open connection outlived the restart";
    EXPECT_EQ(row->Caption(), "Renamed");
    EXPECT_TRUE(relaysEcho(port)) << "not listening again on the same port";
}

TEST_F(MapList, ApplyOfAChangedDefaultPortMovesTheListener) {
    TListItem* row = AddMapItem(&list, mapping("Echo", 0, "127.0.0.1", echo.Port(), true));
    const uint16_t oldPort = boundPort(row);
    const uint16_t newPort = RefusingPort();

    TMapItem edited = {"Echo", newPort, "127.0.0.1", echo.Port(), true, nullptr};
    ApplyMapItem(row, &edited);
    EXPECT_TRUE(relaysEcho(newPort));
    EXPECT_FALSE(IsListening(oldPort));
    EXPECT_EQ(recordOf(row)->DefaultPort, newPort);
    EXPECT_EQ(row->SubItems().at(2), std::to_string(newPort));
    EXPECT_EQ(edited.Server, nullptr) << "the source's server is not copied";
}

TEST_F(MapList, AFailedStartShowsTheRowStoppedThenStopAndStartRecover) {
    auto blocker = std::make_unique<Listener>();
    const uint16_t port = blocker->Port();
    const std::string portText = std::to_string(port);

    EXPECT_THROW(AddMapItem(&list, mapping("Busy", port, "h", 1, true)), EIdCouldNotBindSocket);
    ASSERT_EQ(list.Count(), 1);
    TListItem* row = list.Item(0);
    expectShows(row, "Busy", {"h", "1", portText, "Down"}, 1);
    EXPECT_TRUE(recordOf(row)->Enabled) << "the user's choice stays";

    recordOf(row)->Enabled = false; // Stop
    ApplyMapItem(row, recordOf(row));
    expectShows(row, "Busy", {"h", "1", portText, "Down"}, 1);

    blocker.reset();
    recordOf(row)->Enabled = true; // Start, now that the port is free
    ApplyMapItem(row, recordOf(row));
    expectShows(row, "Busy", {"h", "1", portText, "Active"}, 0);
}

TEST_F(MapList, AFailedStartAfterAnEditOfARunningMappingShowsTheNewSettingsStopped) {
    TListItem* row = AddMapItem(&list, mapping("Echo", 0, "127.0.0.1", echo.Port(), true));
    const uint16_t oldPort = boundPort(row);
    Listener blocker;

    TMapItem edited = {"Moved", blocker.Port(), "127.0.0.1", echo.Port(), true, nullptr};
    EXPECT_THROW(ApplyMapItem(row, &edited), EIdCouldNotBindSocket);
    expectShows(row, "Moved",
                {"127.0.0.1", std::to_string(echo.Port()), std::to_string(blocker.Port()), "Down"},
                1);
    EXPECT_FALSE(recordOf(row)->Server->Active());
    EXPECT_FALSE(IsListening(oldPort));
}

TEST_F(MapList, NullArgumentsDoNothing) {
    TListItem* row = AddMapItem(&list, mapping("Kept", 5, "h", 6, false));
    TMapItem other = {"Other", 1, "x", 2, false, nullptr};
    ApplyMapItem(nullptr, &other);
    ApplyMapItem(row, nullptr);
    TListItem* bare = list.Add(); // a row without a record
    ApplyMapItem(bare, &other);
    DeleteMapItem(nullptr);
    EXPECT_EQ(AddMapItem(nullptr, mapping("x", 0, "", 0, false)), nullptr);
    EXPECT_EQ(AddMapItem(&list, nullptr), nullptr);

    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(recordOf(row)->ItemName, "Kept");
    EXPECT_EQ(bare->Caption(), "");
}

TEST_F(MapList, DeleteOfARunningMappingFreesItsPort) {
    TListItem* first = AddMapItem(&list, mapping("A", 0, "127.0.0.1", echo.Port(), true));
    TListItem* second = AddMapItem(&list, mapping("B", 0, "127.0.0.1", echo.Port(), false));
    const uint16_t port = boundPort(first);

    DeleteMapItem(first);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0), second);
    EXPECT_TRUE(IsFree(port));
}

TEST_F(MapList, FreeMapItemsStopsEveryMappingAndEmptiesTheList) {
    FreeMapItems(&list);
    EXPECT_EQ(list.Count(), 0);

    TListItem* a = AddMapItem(&list, mapping("A", 0, "127.0.0.1", echo.Port(), true));
    TListItem* b = AddMapItem(&list, mapping("B", 0, "127.0.0.1", echo.Port(), true));
    const uint16_t portA = boundPort(a);
    const uint16_t portB = boundPort(b);
    Client open(portA);
    ASSERT_TRUE(open.Send("x"));
    ASSERT_EQ(open.ReadExactly(1, 5s), "x");

    FreeMapItems(&list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(open.WaitForEnd(5s)) << "a connection outlived its server";
    EXPECT_TRUE(IsFree(portA));
    EXPECT_TRUE(IsFree(portB));
}

} // namespace
