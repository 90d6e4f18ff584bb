#include "vcl/ListView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QTest>

namespace {

QIcon solidIcon(Qt::GlobalColor color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

std::string shown(const TListItem* row, int column) {
    return row->text(column).toUtf8().toStdString();
}

TEST(ListView, RowsShowCaptionSubItemsAndImageInTheirColumns) {
    TListView list;
    list.setColumnCount(5);
    list.SetSmallImages({solidIcon(Qt::green), solidIcon(Qt::red)});

    TListItem* row = list.Add();
    EXPECT_EQ(row->ImageIndex(), 0) << "a new row has image 0";
    row->SetCaption("Stra\xC3\x9F"
                    "e");
    for (const char* text : {"host", "80", "8080", "Active"})
        row->AddSubItem(text);
    row->SetImageIndex(1);

    EXPECT_EQ(row->Caption(), "Stra\xC3\x9F"
                              "e");
    EXPECT_EQ(row->text(0), QString::fromUtf8("Straße"));
    EXPECT_EQ(shown(row, 1), "host");
    EXPECT_EQ(shown(row, 4), "Active");
    EXPECT_EQ(row->icon(0).pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));

    row->ClearSubItems();
    EXPECT_TRUE(row->SubItems().empty());
    EXPECT_EQ(shown(row, 1), "");
    EXPECT_EQ(shown(row, 4), "");
    row->AddSubItem("again");
    EXPECT_EQ(shown(row, 1), "again");

    row->SetImageIndex(7);
    EXPECT_TRUE(row->icon(0).isNull()) << "an index without an image shows none";
}

// A file written on a single-byte system holds such names: each byte is shown
// as one character, and the caption keeps its bytes.
TEST(ListView, TextThatIsNotUtf8IsShownByteForByte) {
    TListView list;
    list.setColumnCount(2);
    TListItem* row = list.Add();
    row->SetCaption("Stra\xDF"
                    "e");
    row->AddSubItem("h\xF6st");
    EXPECT_EQ(row->text(0), QString::fromUtf8("Straße"));
    EXPECT_EQ(row->text(1), QString::fromUtf8("höst"));
    EXPECT_EQ(row->Caption(), "Stra\xDF"
                              "e");
}

TEST(ListView, AppendsDeletesAndClearsInOrder) {
    TListView list;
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
    EXPECT_EQ(rows[1]->Index(), 1);
    EXPECT_EQ(rows[1]->ListView(), &list);
    EXPECT_EQ(rows[1]->Data(), &rows[1]);

    list.Delete(rows[1]);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(1)->Caption(), "2");
    EXPECT_EQ(list.Add()->Index(), 2) << "a row added later goes to the end";

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(ListView, IsAReportWithOneWholeRowSelectedAtMost) {
    TListView list;
    list.setColumnCount(2);
    EXPECT_FALSE(list.rootIsDecorated());
    EXPECT_FALSE(list.isSortingEnabled());
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);

    TListItem* first = list.Add();
    TListItem* second = list.Add();
    first->setSelected(true);
    EXPECT_EQ(list.Selected(), first);
    list.setCurrentItem(second);
    EXPECT_EQ(list.Selected(), second);
}

// A click makes the row current as well as selected; the view would then move
// both to a neighbour of a deleted row, and the next command would act on a
// row that nobody picked.
TEST(ListView, NoRowIsSelectedOrCurrentAfterRowsDisappear) {
    TListView list;
    list.setColumnCount(2);
    list.resize(300, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const auto click = [&list](TListItem* row) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                          list.visualItemRect(row).center());
    };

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
        click(rows[c.clicked]);
        ASSERT_EQ(list.Selected(), rows[c.clicked]);
        ASSERT_EQ(list.currentItem(), rows[c.clicked]);

        if (c.deleted < 0)
            list.Clear();
        else
            list.Delete(rows[c.deleted]);
        if (c.deleted >= 0 && c.deleted != c.clicked) {
            EXPECT_EQ(list.Selected(), rows[c.clicked]) << "the user's pick stays";
            continue;
        }
        EXPECT_EQ(list.Selected(), nullptr);
        EXPECT_EQ(list.currentItem(), nullptr);
        list.Add();
        EXPECT_EQ(list.Selected(), nullptr) << "a row added later is not selected either";
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
