#include "mapping/EditMapItem.h"

#include "app/Form_Edit.h"
#include "rtl/Exception.h"
#include "rtl/IntText.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

// A port that the server could not listen on or connect to as typed (it
// takes the low 16 bits) is refused like a text that is not a number, so
// that no row shows a port that is not the one in use. The refusal quotes
// the field's whole text.
int32_t portOf(const std::string& number, const std::string& text) {
    const std::optional<int32_t> port = rtl::TryStrToInt(number);
    if (!port)
        throw rtl::EConvertError("'" + text + "' is not a valid integer value");
    if (*port < 0 || *port > 65535)
        throw rtl::EConvertError("'" + text + "' is not a valid port number from 0 to 65535");
    return *port;
}

int32_t portOf(const std::string& text) {
    return portOf(text, text);
}

bool sameLetters(std::string_view text, std::string_view word) {
    return std::equal(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// The listening port as the list shows it, so that its text can be typed
// back: a number, for a stream mapping "/tcp" after it, for a datagram one
// "/udp" (either in any case, as the file's Protocol). Without one, the
// mapping keeps its protocol.
struct TListeningPort {
    int32_t Port = 0;
    std::optional<bool> Datagrams;
};

TListeningPort listeningPortOf(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        return {portOf(text), std::nullopt};
    const std::string_view protocol = std::string_view(text).substr(slash + 1);
    const bool datagrams = sameLetters(protocol, "udp");
    if (!datagrams && !sameLetters(protocol, "tcp"))
        throw rtl::EConvertError("'" + text + "' is not a valid integer value");
    return {portOf(text.substr(0, slash), text), datagrams};
}

// The record's Protocol after the edit: as the file gave it while the
// protocol stays (a stream mapping without the key stays without it), so
// that the file comes back byte for byte.
std::string protocolAfter(const TMapItem* item, std::optional<bool> datagrams) {
    const std::string protocol = item ? item->Protocol : std::string();
    if (!datagrams)
        return protocol;
    if (*datagrams)
        return item && IsDatagramMapping(*item) ? protocol : "UDP";
    // a Protocol that no start takes is not the stream one that was typed
    return protocol.empty() || sameLetters(protocol, "tcp") ? protocol : "";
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
        form->DefaultPortEdit->SetText(PortText(*item, item->DefaultPort));
        form->MappedHostEdit->SetText(item->MappedHost);
        form->MappedPortEdit->SetText(rtl::IntToStr(item->MappedPort));
    }
    if (form->ShowModal() != mrOk)
        return;

    // Both port texts are converted before anything is stored, so that a
    // rejected one leaves the mapping exactly as it was.
    const TListeningPort defaultPort = listeningPortOf(form->DefaultPortEdit->Text());
    const int32_t mappedPort = portOf(form->MappedPortEdit->Text());

    std::unique_ptr<TMapItem> added;
    TMapItem* target = item;
    if (!target) {
        added = std::make_unique<TMapItem>();
        target = added.get();
    }
    target->ItemName = form->NameEdit->Text();
    target->DefaultPort = defaultPort.Port;
    target->Protocol = protocolAfter(item, defaultPort.Datagrams);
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
