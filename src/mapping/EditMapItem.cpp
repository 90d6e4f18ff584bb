#include "app/Form_Edit.h"
#include "mapping/KestranaLib.h"
#include "rtl/Exception.h"
#include "rtl/IntText.h"

#include <memory>
#include <string>

namespace {

// A port that the server could not listen on or connect to as typed (it
// takes the low 16 bits) is refused like a text that is not a number, so
// that no row shows a port that is not the one in use.
int32_t portOf(const std::string& text) {
    const int32_t port = rtl::StrToInt(text);
    if (port < 0 || port > 65535)
        throw rtl::EConvertError("'" + text + "' is not a valid port number from 0 to 65535");
    return port;
}

} // namespace

void EditMapItem(TListView* list, TListItem* row) {
    EditMapItem(list, row, ApplyMapItem);
}

void EditMapItem(TListView* list, TListItem* row, const TMapItemApply& apply) {
    if (!list)
        return;
    TMapItem* item = row ? static_cast<TMapItem*>(row->Data()) : nullptr;
    if (row && !item)
        return; // a row without a mapping has nothing to edit

    // Owned by the main window as its dialog, but freed here on every path.
    auto form = std::make_unique<TEditForm>(list->Form());
    form->EditItem = row;
    if (item) {
        form->NameEdit->SetText(item->ItemName);
        form->DefaultPortEdit->SetText(rtl::IntToStr(item->DefaultPort));
        form->MappedHostEdit->SetText(item->MappedHost);
        form->MappedPortEdit->SetText(rtl::IntToStr(item->MappedPort));
    }
    if (form->ShowModal() != mrOk)
        return;

    // Both port texts are converted before anything is stored, so that a
    // rejected one leaves the mapping exactly as it was.
    const int32_t defaultPort = portOf(form->DefaultPortEdit->Text());
    const int32_t mappedPort = portOf(form->MappedPortEdit->Text());

    std::unique_ptr<TMapItem> added;
    TMapItem* target = item;
    if (!target) {
        added = std::make_unique<TMapItem>();
        target = added.get();
    }
    target->ItemName = form->NameEdit->Text();
    target->DefaultPort = defaultPort;
    target->MappedHost = form->MappedHostEdit->Text();
    target->MappedPort = mappedPort;

    if (item) {
        // Enabled stays as it was: a running mapping restarts with the new
        // settings, a stopped one stays stopped
        apply(row, item);
    } else {
        target->Enabled = false; // a new mapping is added stopped
        form->EditItem = AddMapItem(list, std::move(added), apply);
    }
}
