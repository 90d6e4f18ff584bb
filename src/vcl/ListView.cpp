#include "vcl/ListView.h"
#include "vcl/QtText.h"

#include <QHeaderView>

TListItem::TListItem() = default;

std::string TListItem::Caption() const {
    return FromQString(text(0), m_caption);
}

void TListItem::SetCaption(const std::string& caption) {
    m_caption = caption;
    setText(0, ToQString(caption));
}

void TListItem::ClearSubItems() {
    for (size_t i = 0; i < m_subItems.size(); ++i)
        setText(static_cast<int>(i) + 1, QString());
    m_subItems.clear();
}

void TListItem::AddSubItem(const std::string& text) {
    m_subItems.push_back(text);
    setText(static_cast<int>(m_subItems.size()), ToQString(text));
}

void TListItem::SetImageIndex(int index) {
    m_imageIndex = index;
    showImage();
}

TListView* TListItem::ListView() const {
    return static_cast<TListView*>(treeWidget());
}

int TListItem::Index() const {
    TListView* list = ListView();
    return list ? list->indexOfTopLevelItem(const_cast<TListItem*>(this)) : -1;
}

// A row not yet in a list has no images to show; Add shows it once it is in.
void TListItem::showImage() {
    TListView* list = ListView();
    setIcon(0, list ? list->SmallImage(m_imageIndex) : QIcon());
}

TListView::TListView(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setSortingEnabled(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
}

void TListView::SetSmallImages(std::vector<QIcon> images) {
    m_smallImages = std::move(images);
    for (int i = 0; i < Count(); ++i)
        Item(i)->showImage();
}

QIcon TListView::SmallImage(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_smallImages.size())
        return QIcon();
    return m_smallImages[static_cast<size_t>(index)];
}

TListItem* TListView::Add() {
    auto* item = new TListItem();
    addTopLevelItem(item);
    item->showImage();
    return item;
}

int TListView::Count() const {
    return topLevelItemCount();
}

TListItem* TListView::Item(int index) const {
    return static_cast<TListItem*>(topLevelItem(index));
}

// The view keeps one row selected in a single-selection list: when the current
// row goes, it makes a neighbour current and selects it. So the pick is
// dropped first, and no row is selected that the user did not choose.
void TListView::Delete(TListItem* item) {
    if (!item || item->ListView() != this)
        return;
    if (item == currentItem() || item->isSelected())
        selectionModel()->clear();
    delete item; // a Qt item leaves its tree when it is destroyed
}

void TListView::Clear() {
    selectionModel()->clear();
    clear();
}

TListItem* TListView::Selected() const {
    const QList<QTreeWidgetItem*> rows = selectedItems();
    return rows.isEmpty() ? nullptr : static_cast<TListItem*>(rows.first());
}
