#pragma once
// The report-style list: columns with headers that are not buttons, rows
// with a caption, sub-items, a small image and an untyped data pointer,
// whole rows selected, at most one, the selection shown also without the
// focus, never sorted. A real list control shows it. Main thread only.

#include "vcl/Controls.h"

#include <memory>
#include <string>
#include <vector>

class TImageList;
class TListView;
class TNativeListView;

// One row. Column 0 shows the caption and the image, columns 1.. the
// sub-items in order. The data pointer is not owned.
class TListItem {
  public:
    explicit TListItem(TListView& list) : m_list(list) {}
    TListItem(const TListItem&) = delete;
    TListItem& operator=(const TListItem&) = delete;

    const std::string& Caption() const { return m_caption; }
    void SetCaption(const std::string& caption);

    const std::vector<std::string>& SubItems() const { return m_subItems; }
    void ClearSubItems();
    void AddSubItem(const std::string& text);

    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index);

    void* Data() const { return m_data; }
    void SetData(void* data) { m_data = data; }

    TListView* ListView() const { return &m_list; }
    int Index() const;

  private:
    TListView& m_list;
    std::string m_caption;
    std::vector<std::string> m_subItems;
    int m_imageIndex = 0;
    void* m_data = nullptr;
};

class TListView : public TControl {
  public:
    explicit TListView(TForm& form);
    ~TListView() override;

    void AddColumn(const std::string& caption, int width);
    void SetSmallImages(TImageList* images); // not owned; outlives the list
    TImageList* SmallImages() const { return m_smallImages; }

    TListItem* Add(); // a new row at the end
    int Count() const { return static_cast<int>(m_items.size()); }
    TListItem* Item(int index) const;
    void Delete(TListItem* item); // removes and frees the row
    void Clear();                 // removes and frees every row
    // The selected row, or nullptr. After the picked row goes, no row is
    // selected or current until the user picks one.
    TListItem* Selected() const;

    int IndexOf(const TListItem* item) const;
    TNativeListView& NativeList() const;

  private:
    std::vector<std::unique_ptr<TListItem>> m_items;
    TImageList* m_smallImages = nullptr;
};
