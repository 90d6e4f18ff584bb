#include "app/Main.h"

#include "app/ServiceLink.h"
#include "mapping/KestranaLib.h"
#include "rtl/Exception.h"
#include "rtl/Path.h"
#include "service/FileWatch.h"
#include "service/ServiceChannel.h"
#include "vcl/Application.h"
#include "vcl/Shell.h"

#include <exception>
#include <optional>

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

TMainForm::TMainForm(TApplication& application, std::string mappingFile, TInstanceLock* serviceLock)
    : TForm(application), m_mappingFile(std::move(mappingFile)) {
    SetCaption("Kestrana v1.1");
    SetBorderStyle(TBorderStyle::bsSingle);
    SetClientSize(kClientWidth, kClientHeight, kBorderWidth);
    buildMapList();
    buildButtons();
    buildLink();
    SetTabOrder({MapList, Button2, Button3, Button4, Button5, Button1});
    if (serviceLock) {
        m_lock = serviceLock;
        if (!serviceLock->Held()) {
            // a holder that has ended since is found out by the first question
            const std::optional<TLockHolder> holder = serviceLock->Holder();
            const bool service = holder && holder->Mode == TRunMode::NoWindow;
            m_service = std::make_unique<TServiceLink>(*serviceLock, service ? holder->Pid : 0);
        }
        m_serviceTimer = new TTimer(*this);
        m_serviceTimer->SetInterval(kServiceInterval);
        // the rows are left alone under the editor, whose OK shows what the
        // service made of the change itself, and whose row must not change
        // under the user; the service's end is not: the mappings run again
        m_serviceTimer->OnTimer = [this] { followService(!Application().ActiveModal()); };
    }
    OnCreate = [this] { FormCreate(); };
    OnClose = [this] { FormClose(); };
    watchFile();
    DoCreate();
    if (m_service)
        m_serviceTimer->SetEnabled(true);
    else if (m_lock)
        openChannel();
}

TMainForm::~TMainForm() {
    // a window destroyed without being closed still stops its servers
    FreeMapItems(MapList);
}

void TMainForm::buildMapList() {
    MainImageList = new TImageList(*this, 16, 16);
    MainImageList->Add("active");
    MainImageList->Add("down");
    MapList = new TListView(*this);
    MapList->SetBounds(0, 0, 545, 225);
    for (const TColumn& column : kColumns)
        MapList->AddColumn(column.caption, column.width);
    MapList->SetSmallImages(MainImageList);
}

void TMainForm::buildButtons() {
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
        place.button = new TButton(*this);
        place.button->SetCaption(place.caption);
        place.button->SetBounds(place.left, 240, 65, 25);
        place.button->OnClick = [this, handler = place.handler] { (this->*handler)(); };
    }
}

void TMainForm::buildLink() {
    Label2 = new TLabel(*this);
    Label2->SetFont(TFont{"Arial", -12, TFontStyle::Underline, clBlue, TFontCharset::Ansi});
    Label2->SetCaption(kWebAddress);
    Label2->MoveTo(8, 242);
    Label2->SetCursor(TCursor::crHandPoint);
    Label2->OnClick = [this] { Label2Click(); };
}

// A file that could not be read is not one without mappings: the error
// display says why, and this window never writes over it.
// Beside a program without its window, the rows start no server: they show
// that program's state of their mappings, which it is asked for at once.
// What the load made of the file is what the follow compares the file with
// from then on, also after starts that failed.
void TMainForm::FormCreate() {
    try {
        if (m_service)
            LoadMapItems(MapList, m_mappingFile,
                         [](TListItem* row, TMapItem*) { ShowMapItem(row, false); });
        else
            LoadMapItems(MapList, m_mappingFile);
    } catch (const EMapFileReadError&) {
        m_fileUnread = true;
        throw;
    } catch (...) {
        m_file.TakeRows(*MapList);
        throw;
    }
    m_file.TakeRows(*MapList);
    followService();
}

void TMainForm::saveOrRaise() {
    if (m_fileUnread)
        throw rtl::Exception("The mappings were not saved: \"" + rtl::ShownPath(m_mappingFile) +
                             "\" could not be read when Kestrana started.");
    SaveMapItems(MapList, m_mappingFile);
}

TMapItemApply TMainForm::applier() {
    if (!m_service)
        return ApplyMapItem;
    return [this](TListItem* row, TMapItem* item) { serviceApply(row, item); };
}

bool TMainForm::runs(TListItem* row) const {
    if (m_service)
        return row->ImageIndex() == 0;
    return mapItemOf(row)->Server->Active();
}

// Runs at most once: the end of the session may close a window that the user
// has just closed.
void TMainForm::FormClose() {
    if (m_closed)
        return;
    m_closed = true;
    if (m_serviceTimer)
        m_serviceTimer->SetEnabled(false);
    m_followTimer->SetEnabled(false);
    m_watch.reset();
    // Beside a program without its window every change is in the file
    // already, and the file may hold newer ones of others.
    if (m_service) {
        FreeMapItems(MapList);
        return;
    }
    // A save that fails is shown while the rows are still there: over an
    // empty list the box would read as if every mapping had been deleted.
    // The servers are freed after it either way, and the program ends.
    // So is the save that is left out over a file that could not be read.
    std::exception_ptr saveFailure;
    try {
        saveOrRaise();
    } catch (...) {
        saveFailure = std::current_exception();
    }
    if (saveFailure)
        Application().RunHandler([&saveFailure] { std::rethrow_exception(saveFailure); });
    FreeMapItems(MapList);
}

// Start also retries a mapping that is enabled but not listening, after a
// start that failed; a mapping that listens is left alone.
void TMainForm::Button4Click() {
    TListItem* row = MapList->Selected();
    TMapItem* item = mapItemOf(row);
    if (!item || (item->Enabled && runs(row)))
        return;
    item->Enabled = true;
    applier()(row, item);
}

void TMainForm::Button5Click() {
    TListItem* row = MapList->Selected();
    TMapItem* item = mapItemOf(row);
    if (!item || !item->Enabled)
        return;
    item->Enabled = false;
    applier()(row, item);
}

void TMainForm::Button2Click() {
    EditMapItem(MapList, nullptr, applier());
}

void TMainForm::Button3Click() {
    EditMapItem(MapList, MapList->Selected(), applier());
}

void TMainForm::Button1Click() {
    TListItem* row = MapList->Selected();
    if (row && m_service) {
        editFile(row, true);
        serviceChanged();
        return;
    }
    m_file.Forget(mapItemOf(row));
    DeleteMapItem(row);
}

// The label's own caption is the address.
void TMainForm::Label2Click() {
    OpenWebAddress(Label2->Caption());
}

void TMainForm::CloseForEnd() {
    Application().DismissModals();
    Close();
}
