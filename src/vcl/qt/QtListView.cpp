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

class TQtListView : public TNativeListView {
  public:
    explicit TQtListView(TForm& form) : m_widget(makeList(form)) {}
    ~TQtListView() override { delete m_widget.data(); }

    void SetBounds(int left, int top, int width, int height) override {
        m_widget->setGeometry(left, top, width, height);
    }
    void Bounds(int (&bounds)[4]) const override {
        const QRect geometry = m_widget->geometry();
        bounds[0] = geometry.left();
        bounds[1] = geometry.top();
        bounds[2] = geometry.width();
        bounds[3] = geometry.height();
    }
    bool Focused() const override { return m_widget->hasFocus(); }
    void SetFocus() override { m_widget->setFocus(Qt::OtherFocusReason); }
    void* Handle() const override { return m_widget.data(); }

    void AddColumn(const std::string& caption, int width) override {
        const int column = m_widget->columnCount();
        m_widget->setColumnCount(column + 1);
        m_widget->headerItem()->setText(column, ToQString(caption));
        m_widget->header()->resizeSection(column, width);
    }

    void SetSmallImages(TImageList* images) override {
        m_images = images;
        for (int row = 0; row < m_widget->topLevelItemCount(); ++row)
            showImage(row);
    }

    void InsertRow(int index) override {
        m_widget->insertTopLevelItem(index, new QTreeWidgetItem());
        m_imageIndexes.insert(m_imageIndexes.begin() + index, 0);
    }

    void DeleteRow(int index) override {
        delete m_widget->takeTopLevelItem(index);
        m_imageIndexes.erase(m_imageIndexes.begin() + index);
    }

    void ClearRows() override {
        m_widget->clear();
        m_imageIndexes.clear();
    }

    void SetCell(int row, int column, const std::string& text) override {
        m_widget->topLevelItem(row)->setText(column, ToQString(text));
    }

    void SetRowImage(int row, int imageIndex) override {
        m_imageIndexes[static_cast<size_t>(row)] = imageIndex;
        showImage(row);
    }

    int SelectedRow() const override {
        const QList<QTreeWidgetItem*> rows = m_widget->selectedItems();
        return rows.isEmpty() ? -1 : m_widget->indexOfTopLevelItem(rows.first());
    }

    bool RowPicked(int row) const override {
        QTreeWidgetItem* item = m_widget->topLevelItem(row);
        return item == m_widget->currentItem() || item->isSelected();
    }

    void ClearSelection() override { m_widget->selectionModel()->clear(); }

  private:
    void showImage(int row) {
        const int index = m_imageIndexes[static_cast<size_t>(row)];
        QIcon icon;
        if (m_images && index >= 0 && index < m_images->Count())
            icon = IconsOf(*m_images)[static_cast<size_t>(index)];
        m_widget->topLevelItem(row)->setIcon(0, icon);
    }

    QPointer<QTreeWidget> m_widget;
    TImageList* m_images = nullptr;
    std::vector<int> m_imageIndexes;
};

} // namespace

std::unique_ptr<TNativeListView> MakeNativeListView(TListView&, TForm& form) {
    return std::make_unique<TQtListView>(form);
}

std::unique_ptr<TNativeImageList> MakeNativeImageList(int, int) {
    return std::make_unique<TQtImageList>();
}

const std::vector<QIcon>& IconsOf(const TImageList& images) {
    return static_cast<const TQtImageList&>(images.Native()).Icons;
}
