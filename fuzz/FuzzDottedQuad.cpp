// Feeds arbitrary bytes to the relay's dotted-quad test and compares it with
// a reading of its own: the text cut at its first three dots, each part an
// integer from 0 to 255 by the (reference) integer text rule. A quad's
// address, written back in decimal, reads as the same quad. Only texts that
// both call a quad reach ResolveHost, so no name is ever looked up. The
// same bytes go to the strict address reader of both families: an address
// that it reads is written in one form, which reads back as the same
// address, in brackets too, and as an endpoint with a port.

#include "ReferenceIntText.h"
#include "net/IdAddressText.h"
#include "net/IdResolveHost.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

void check(bool holds) {
    if (!holds)
        __builtin_trap();
}

std::optional<std::array<int, 4>> referenceQuad(const std::string& text) {
    std::array<int, 4> parts{};
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        size_t end = part < 3 ? text.find('.', start) : text.size();
        if (end == std::string::npos)
            return std::nullopt;
        auto number = reference::TryStrToInt(std::string_view(text).substr(start, end - start));
        if (!number || *number < 0 || *number > 255)
            return std::nullopt;
        parts[static_cast<size_t>(part)] = *number;
        start = end + 1;
    }
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto quad = IdLookup::ParseIntTextQuad(text);
    check(quad == referenceQuad(text));
    check(IdLookup::IsDottedQuad(text) == quad.has_value());
    if (quad) {
        const std::string address = IdLookup::ResolveHost(text);
        check(address == std::to_string((*quad)[0]) + "." + std::to_string((*quad)[1]) + "." +
                             std::to_string((*quad)[2]) + "." + std::to_string((*quad)[3]));
        check(IdLookup::ParseIntTextQuad(address) == quad);
    }
    if (const auto address = IdLookup::ParseAddress(text)) {
        const std::string written = IdLookup::AddressText(*address);
        check(IdLookup::ParseAddress(written) == address);
        check(IdLookup::AddressText(*IdLookup::ParseAddress(written)) == written);
        check(address->IsV4() || IdLookup::ParseAddress("[" + written + "]") == address);
        const sockets::Endpoint endpoint{*address, 5173};
        check(IdLookup::ParseEndpoint(IdLookup::EndpointText(endpoint)) == endpoint);
    }
    return 0;
}
