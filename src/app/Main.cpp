#include "app/Main.h"

#include "mapping/KestranaLib.h"
#include "vcl/Application.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QHeaderView>
#include <QScreen>
#include <QSessionManager>
#include <QUrl>

#include <exception>

// Resource initialisation lives outside any namespace, as Qt's macro needs.
static void initImages() {
    Q_INIT_RESOURCE(images);
}

namespace {

const char* const kWebAddress = "https://kestrana.example/";

struct TColumn {
    const char* caption;
    int width;
};
constexpr TColumn kColumns[] = {{"Name", 150},
                                {"Mapped Host", 100},
                                {"Mapped Port", 100},
                                {"Default Port", 100},
                                {"Status", 50}};

TMapItem* mapItemOf(TListItem* row) {
    return row ? static_cast<TMapItem*>(row->Data()) : nullptr;
}

} // namespace

TMainForm::TMainForm(std::string mappingFile) : m_mappingFile(std::move(mappingFile)) {
    initImages();
    setWindowTitle(QStringLiteral("Kestrana v1.1"));
    setWindowIcon(QIcon(QStringLiteral(":/images/kestrana.xpm")));
    // fixed size: a system menu, a close and a minimise button, no maximise
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(FormFont());
    setFixedSize(kClientWidth + 2 * kBorderWidth, kClientHeight + 2 * kBorderWidth);

    QWidget* client = buildClientArea();
    buildMapList(client);
    buildButtons(client);

    Label2 = new TLabel(QString::fromLatin1(kWebAddress), client);
    QFont linkFont(QStringLiteral("Arial"));
    linkFont.setStyleHint(QFont::SansSerif);
    linkFont.setPixelSize(12);
    linkFont.setUnderline(true);
    Label2->setFont(linkFont);
    QPalette linkPalette = Label2->palette();
    linkPalette.setColor(QPalette::WindowText, Qt::blue);
    Label2->setPalette(linkPalette);
    Label2->setCursor(Qt::PointingHandCursor);
    Label2->move(8, 242);
    Label2->adjustSize();
    Label2->OnClick = [this] { Label2Click(); };

    RunHandler([this] { FormCreate(); });
}

TMainForm::~TMainForm() {
    // a window destroyed without being closed still stops its servers
    FreeMapItems(MapList);
}

QWidget* TMainForm::buildClientArea() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setGeometry(kBorderWidth, kBorderWidth, kClientWidth, kClientHeight);
    return client;
}

void TMainForm::buildMapList(QWidget* client) {
    MapList = new TListView(client);
    MapList->setObjectName(QStringLiteral("MapList"));
    MapList->setGeometry(0, 0, 545, 225);
    QStringList captions;
    for (const TColumn& column : kColumns)
        captions << QString::fromLatin1(column.caption);
    MapList->setHeaderLabels(captions);
    MapList->header()->setStretchLastSection(false);
    MapList->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
        MapList->header()->resizeSection(i, kColumns[i].width);
    MapList->setAllColumnsShowFocus(true);
    MapList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MapList->setIconSize(QSize(16, 16));
    // the selected row stays highlighted while the list has not the focus
    QPalette palette = MapList->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    MapList->setPalette(palette);
    MapList->SetSmallImages(
        {QIcon(QStringLiteral(":/images/active.xpm")), QIcon(QStringLiteral(":/images/down.xpm"))});
}

void TMainForm::buildButtons(QWidget* client) {
    struct TPlace {
        TButton*& button;
        const char* caption;
        int left;
        void (TMainForm::*handler)();
    };
    const TPlace places[] = {{Button4, "Start", 176, &TMainForm::Button4Click},
                             {Button5, "Stop", 248, &TMainForm::Button5Click},
                             {Button2, "Add", 320, &TMainForm::Button2Click},
                             {Button3, "Edit", 392, &TMainForm::Button3Click},
                             {Button1, "Remove", 464, &TMainForm::Button1Click}};
    for (const TPlace& place : places) {
        place.button = new TButton(QString::fromLatin1(place.caption), client);
        place.button->setGeometry(place.left, 240, 65, 25);
        OnClick(place.button, [this, handler = place.handler] { (this->*handler)(); });
    }
    Button4->setObjectName(QStringLiteral("Button4"));
    Button5->setObjectName(QStringLiteral("Button5"));
    Button2->setObjectName(QStringLiteral("Button2"));
    Button3->setObjectName(QStringLiteral("Button3"));
    Button1->setObjectName(QStringLiteral("Button1"));
    setTabOrder(MapList, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, Button5);
    setTabOrder(Button5, Button1);
}

void TMainForm::FormCreate() {
    LoadMapItems(MapList, m_mappingFile);
}

void TMainForm::FormClose() {
    // The servers are freed even when the file cannot be written: the program
    // ends either way, and the save's failure still reaches the error display.
    std::exception_ptr saveFailure;
    try {
        SaveMapItems(MapList, m_mappingFile);
    } catch (...) {
        saveFailure = std::current_exception();
    }
    FreeMapItems(MapList);
    if (saveFailure)
        std::rethrow_exception(saveFailure);
}

// Start also retries a mapping that is enabled but not listening, after a
// start that failed; a mapping that listens is left alone.
void TMainForm::Button4Click() {
    TListItem* row = MapList->Selected();
    TMapItem* item = mapItemOf(row);
    if (!item || (item->Enabled && item->Server->Active()))
        return;
    item->Enabled = true;
    ApplyMapItem(row, item);
}

void TMainForm::Button5Click() {
    TListItem* row = MapList->Selected();
    TMapItem* item = mapItemOf(row);
    if (!item || !item->Enabled)
        return;
    item->Enabled = false;
    ApplyMapItem(row, item);
}

void TMainForm::Button2Click() {
    EditMapItem(MapList, nullptr);
}

void TMainForm::Button3Click() {
    EditMapItem(MapList, MapList->Selected());
}

void TMainForm::Button1Click() {
    DeleteMapItem(MapList->Selected());
}

// The desktop opens the address; whether it could is not examined.
void TMainForm::Label2Click() {
    QDesktopServices::openUrl(QUrl(Label2->text()));
}

void TMainForm::CloseForEnd() {
    // Each dismissal hides its window at once, so the next one up is found;
    // the bound only guards against a window that refuses to go.
    for (int i = 0; i < 64; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == this)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
    close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!m_closed) {
        m_closed = true;
        RunHandler([this] { FormClose(); });
    }
    event->accept();
}

// Centred on the desktop (every screen together) when first shown.
void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    if (QScreen* display = screen()) {
        const QRect desktop = display->virtualGeometry();
        move(desktop.center() - QPoint(width() / 2, height() / 2));
    }
    MapList->setFocus(Qt::ActiveWindowFocusReason);
}

void CloseWithTheSession(QGuiApplication& application, TMainForm& form) {
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager&) { form.CloseForEnd(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &form,
                     [&form] { form.CloseForEnd(); });
}
