#pragma once
// The report-style list: rows with a caption, sub-items, an image and an
// untyped data pointer, shown by a real QTreeWidget. Main (GUI) thread only.

#include <QIcon>
#include <QTreeWidget>

#include <string>
#include <vector>

class TListView;

// One row. Column 0 shows the caption (and the image), columns 1.. the
// sub-items in order. Texts are kept as the bytes they were given. The data
// pointer is not owned.
class TListItem : public QTreeWidgetItem {
  public:
    TListItem();

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    const std::vector<std::string>& SubItems() const { return m_subItems; }
    void ClearSubItems();
    void AddSubItem(const std::string& text);

    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index);

    void* Data() const { return m_data; }
    void SetData(void* data) { m_data = data; }

    TListView* ListView() const;
    int Index() const;

  private:
    friend class TListView; // shows the image once the row is in the list

    void showImage();

    std::string m_caption;
    std::vector<std::string> m_subItems;
    int m_imageIndex = 0;
    void* m_data = nullptr;
};

class TListView : public QTreeWidget {
    Q_OBJECT
  public:
    explicit TListView(QWidget* parent = nullptr);

    // The small images, by index; a row shows the image at its ImageIndex.
    void SetSmallImages(std::vector<QIcon> images);
    QIcon SmallImage(int index) const;

    TListItem* Add(); // a new row at the end
    int Count() const;
    TListItem* Item(int index) const;
    // Removing the selected or current row leaves no row selected and none
    // current, until the user picks one.
    void Delete(TListItem* item); // removes and frees the row
    void Clear();                 // removes and frees every row
    TListItem* Selected() const;  // the selected row, or nullptr

  private:
    std::vector<QIcon> m_smallImages;
};
