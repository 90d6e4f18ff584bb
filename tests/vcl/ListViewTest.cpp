#include "vcl/ListView.h"
#include "DesktopDriver.h"
#include "TestSystem.h"
#include "vcl/Forms.h"
#include "vcl/ImageList.h"

#include <gtest/gtest.h>

namespace {

using namespace desktop_testing;
using testing_support::kWindows;

class ListView : public ::testing::Test {
  protected:
    ListView() {
        form.SetClientSize(300, 200, 0);
        list.SetBounds(0, 0, 300, 200);
        for (const char* caption : {"Name", "Host", "Port", "Local", "Status"})
            list.AddColumn(caption, 50);
        images.Add("active");
        images.Add("down");
        list.SetSmallImages(&images);
    }

    TForm form{Application()};
    TListView& list = *new TListView(form);
    TImageList& images = *new TImageList(form, 16, 16);
};

TEST_F(ListView, RowsShowCaptionSubItemsAndImageInTheirColumns) {
    // "Straße" in UTF-8: so shown on Linux; Windows reads the program's bytes
    // in its single-byte code page, a byte to a character
    const std::string caption = "Stra\xC3\x9F"
                                "e";
    const std::string shownCaption = kWindows ? "Stra\xC3\x83\xC5\xB8"
                                                "e"
                                              : caption;
    TListItem* row = list.Add();
    EXPECT_EQ(row->ImageIndex(), 0) << "a new row has image 0";
    EXPECT_EQ(ShownImage(list, 0), 0);
    row->SetCaption(caption);
    for (const char* text : {"host", "80", "8080", "Active"})
        row->AddSubItem(text);
    row->SetImageIndex(1);

    EXPECT_EQ(row->Caption(), caption);
    EXPECT_EQ(ShownRow(list, 0),
              (std::vector<std::string>{shownCaption, "host", "80", "8080", "Active"}));
    EXPECT_EQ(ShownImage(list, 0), 1);

    row->ClearSubItems();
    EXPECT_TRUE(row->SubItems().empty());
    EXPECT_EQ(ShownRow(list, 0), (std::vector<std::string>{shownCaption, "", "", "", ""}));
    row->AddSubItem("again");
    EXPECT_EQ(ShownRow(list, 0)[1], "again");

    row->SetImageIndex(7);
    EXPECT_EQ(ShownImage(list, 0), -1) << "an index without an image shows none";
}

TEST_F(ListView, AppendsDeletesAndClearsInOrder) {
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Selected(), nullptr);
    TListItem* rows[3];
    for (int i = 0; i < 3; ++i) {
        rows[i] = list.Add();
        rows[i]->SetCaption(std::to_string(i));
        rows[i]->SetData(&rows[i]);
    }
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Item(2), rows[2]);
    EXPECT_EQ(list.Item(3), nullptr);
    EXPECT_EQ(rows[1]->Index(), 1);
    EXPECT_EQ(rows[1]->ListView(), &list);
    EXPECT_EQ(rows[1]->Data(), &rows[1]);

    list.Delete(rows[1]);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(1)->Caption(), "2");
    EXPECT_EQ(ShownRow(list, 1)[0], "2");
    TListItem* added = list.Add();
    added->SetCaption("later");
    EXPECT_EQ(added->Index(), 2) << "a row added later goes to the end";
    EXPECT_EQ(ShownRow(list, 2)[0], "later");

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// A click makes the row current as well as selected; the control would then
// move both to a neighbour of a deleted row, and the next command would act
// on a row that nobody picked.
TEST_F(ListView, NoRowIsSelectedOrCurrentAfterThePickedRowDisappears) {
    EXPECT_FALSE(HeadersAreButtons(list));
    ShowActive(form);
    const struct {
        const char* what;
        int clicked; // of three rows
        int deleted; // -1: Clear
    } cases[] = {
        {"the first row, clicked", 0, 0},  {"a middle row, clicked", 1, 1},
        {"the last row, clicked", 2, 2},   {"a row, another one clicked", 0, 1},
        {"every row, one clicked", 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        list.Clear();
        TListItem* rows[3];
        for (TListItem*& row : rows)
            row = list.Add();
        ClickRow(list, c.clicked);
        ASSERT_EQ(list.Selected(), rows[c.clicked]);
        ASSERT_EQ(CurrentRow(list), c.clicked);

        if (c.deleted < 0)
            list.Clear();
        else
            list.Delete(rows[c.deleted]);
        if (c.deleted >= 0 && c.deleted != c.clicked) {
            EXPECT_EQ(list.Selected(), rows[c.clicked]) << "the user's pick stays";
            continue;
        }
        EXPECT_EQ(list.Selected(), nullptr);
        EXPECT_EQ(CurrentRow(list), -1);
        list.Add();
        EXPECT_EQ(list.Selected(), nullptr) << "a row added later is not selected either";
    }
}

// A file written on a single-byte system holds such names: each byte is shown
// as one character (on Windows through the system's code page), and the
// caption keeps its bytes.
TEST_F(ListView, TextThatIsNotUtf8IsShownByteForByte) {
    TListItem* row = list.Add();
    row->SetCaption("Stra\xDF"
                    "e");
    row->AddSubItem("h\xF6st");
    EXPECT_EQ(ShownRow(list, 0)[0], "Stra\xC3\x9F"
                                    "e");
    EXPECT_EQ(ShownRow(list, 0)[1], "h\xC3\xB6st");
    EXPECT_EQ(row->Caption(), "Stra\xDF"
                              "e");
}

} // namespace
