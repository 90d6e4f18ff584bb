// The Qt face of the report list and the image list: a QTreeWidget without
// a tree, and QIcons from the program's images.

#include "vcl/Forms.h"
#include "vcl/ImageList.h"
#include "vcl/ListView.h"
#include "vcl/qt/QtNative.h"
#include "vcl/qt/QtText.h"

#include <QFile>
#include <QFocusEvent>
#include <QHeaderView>

#include <stdexcept>

namespace {

class TQtImageList : public TNativeImageList {
  public:
    void Add(const std::string& imageName) override {
        const QString file = ":/images/" + ToQString(imageName) + ".xpm";
        if (!QFile::exists(file))
            throw std::runtime_error("No image named " + imageName);
        Icons.emplace_back(file);
    }
    int Count() const override { return static_cast<int>(Icons.size()); }

    std::vector<QIcon> Icons;
};

// The view makes its first row current when the keyboard brings the focus
// in; the program marks no row until the user picks one, as the system's
// list control does.
class TQtListWidget : public QTreeWidget {
  public:
    using QTreeWidget::QTreeWidget;

  protected:
    void focusInEvent(QFocusEvent* event) override {
        const bool hadCurrent = currentIndex().isValid();
        QTreeWidget::focusInEvent(event);
        if (!hadCurrent && event->reason() != Qt::MouseFocusReason)
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
};

QTreeWidget* makeList(TForm& form) {
    auto* list = new TQtListWidget(ClientOf(form));
    list->setColumnCount(0);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setSortingEnabled(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setIconSize(QSize(16, 16));
    list->header()->setSectionsClickable(false);
    list->header()->setSectionsMovable(false);
    list->header()->setStretchLastSection(false);
    list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // the selected row stays highlighted while the list has not the focus
    QPalette palette = list->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    list->setPalette(palette);
    return list;
}

// The rows' images come from the list's own state, which it sets before it
// calls the face.
class TQtListView : public TQtControl<TNativeListView, QTreeWidget> {
  public:
    TQtListView(TListView& list, TForm& form) : TQtControl(makeList(form)), m_list(list) {}

    void AddColumn(const std::string& caption, int width) override {
        const int column = widget()->columnCount();
        widget()->setColumnCount(column + 1);
        widget()->headerItem()->setText(column, ToQString(caption));
        widget()->header()->resizeSection(column, width);
    }

    void SetSmallImages(TImageList*) override {
        for (int row = 0; row < m_list.Count(); ++row)
            showImage(row, m_list.Item(row)->ImageIndex());
    }

    void InsertRow(int index) override {
        widget()->insertTopLevelItem(index, new QTreeWidgetItem());
    }

    void DeleteRow(int index) override { delete widget()->takeTopLevelItem(index); }

    void ClearRows() override { widget()->clear(); }

    void SetCell(int row, int column, const std::string& text) override {
        widget()->topLevelItem(row)->setText(column, ToQString(text));
    }

    void SetRowImage(int row, int imageIndex) override { showImage(row, imageIndex); }

    int SelectedRow() const override {
        const QList<QTreeWidgetItem*> rows = widget()->selectedItems();
        return rows.isEmpty() ? -1 : widget()->indexOfTopLevelItem(rows.first());
    }

    bool RowPicked(int row) const override {
        QTreeWidgetItem* item = widget()->topLevelItem(row);
        return item == widget()->currentItem() || item->isSelected();
    }

    void ClearSelection() override { widget()->selectionModel()->clear(); }

  private:
    void showImage(int row, int index) {
        const TImageList* images = m_list.SmallImages();
        QIcon icon;
        if (images && index >= 0 && index < images->Count())
            icon = IconsOf(*images)[static_cast<size_t>(index)];
        widget()->topLevelItem(row)->setIcon(0, icon);
    }

    TListView& m_list;
};

} // namespace

std::unique_ptr<TNativeListView> MakeNativeListView(TListView& list, TForm& form) {
    return std::make_unique<TQtListView>(list, form);
}

std::unique_ptr<TNativeImageList> MakeNativeImageList(int, int) {
    return std::make_unique<TQtImageList>();
}

const std::vector<QIcon>& IconsOf(const TImageList& images) {
    return static_cast<const TQtImageList&>(images.Native()).Icons;
}
