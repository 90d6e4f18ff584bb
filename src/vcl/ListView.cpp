#include "vcl/ListView.h"

#include "vcl/Forms.h"
#include "vcl/Native.h"

#include <algorithm>

void TListItem::SetCaption(const std::string& caption) {
    m_caption = caption;
    m_list.NativeList().SetCell(Index(), 0, caption);
}

void TListItem::ClearSubItems() {
    const int row = Index();
    for (size_t i = 0; i < m_subItems.size(); ++i)
        m_list.NativeList().SetCell(row, static_cast<int>(i) + 1, std::string());
    m_subItems.clear();
}

void TListItem::AddSubItem(const std::string& text) {
    m_subItems.push_back(text);
    m_list.NativeList().SetCell(Index(), static_cast<int>(m_subItems.size()), text);
}

void TListItem::SetImageIndex(int index) {
    m_imageIndex = index;
    m_list.NativeList().SetRowImage(Index(), index);
}

int TListItem::Index() const {
    return m_list.IndexOf(this);
}

TListView::TListView(TForm& form) : TControl(form, MakeNativeListView(*this, form)) {
    form.Adopt(this);
}

TListView::~TListView() = default;

TNativeListView& TListView::NativeList() const {
    return static_cast<TNativeListView&>(Native());
}

void TListView::AddColumn(const std::string& caption, int width) {
    NativeList().AddColumn(caption, width);
}

void TListView::SetSmallImages(TImageList* images) {
    m_smallImages = images;
    NativeList().SetSmallImages(images);
}

TListItem* TListView::Add() {
    m_items.push_back(std::make_unique<TListItem>(*this));
    const int row = Count() - 1;
    NativeList().InsertRow(row);
    NativeList().SetRowImage(row, 0);
    return m_items.back().get();
}

TListItem* TListView::Item(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

// A list control keeps a row selected and current: when the picked row goes,
// it moves the pick to a neighbour, and the next command would act on a row
// that nobody chose. So the pick goes with its row; a pick of another row
// stays.
void TListView::Delete(TListItem* item) {
    const int row = IndexOf(item);
    if (row < 0)
        return;
    const bool picked = NativeList().RowPicked(row);
    if (picked)
        NativeList().ClearSelection();
    NativeList().DeleteRow(row);
    m_items.erase(m_items.begin() + row);
    if (picked)
        NativeList().ClearSelection();
}

void TListView::Clear() {
    NativeList().ClearSelection();
    NativeList().ClearRows();
    m_items.clear();
    NativeList().ClearSelection();
}

TListItem* TListView::Selected() const {
    return Item(NativeList().SelectedRow());
}

int TListView::IndexOf(const TListItem* item) const {
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [item](const auto& owned) { return owned.get() == item; });
    return found == m_items.end() ? -1 : static_cast<int>(found - m_items.begin());
}
