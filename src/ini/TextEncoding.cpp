/*
 * Converts between a file's bytes and the program's text. A UTF-16 byte-order mark at the start
 * makes decoding turn the 16-bit units into UTF-8. Encoding reverses this: it reads the text as
 * UTF-8 sequences and takes any byte outside one as the character of the same number. Bytes
 * without that mark pass through both ways unchanged. EncodingOf is the one test of the mark, and
 * DecodeText and FileEncoding both rely on it.
 */
#include "ini/TextEncoding.h"

#include "rtl/Path.h"

#include <fstream>

namespace {

constexpr std::string_view kUtf16LEMark = "\xFF\xFE";
constexpr std::string_view kUtf16BEMark = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;

// True when the unit lies in the 1024-unit block from first: 0xD800 gives the leading surrogates
// D800 to DBFF, 0xDC00 the trailing ones DC00 to DFFF.
bool isSurrogate(char32_t code, char32_t first) {
    return code >= first && code <= first + 0x3FF;
}

// Writes the code as one to four bytes by its size; a lone surrogate falls below 0x10000 and takes
// the three-byte form. Example: 0xE9 gives C3 A9.
void appendUtf8(std::string& text, char32_t code) {
    const auto put = [&text](char32_t bits) { text += static_cast<char>(bits); };
    if (code < 0x80) {
        put(code);
    } else if (code < 0x800) {
        put(0xC0 | (code >> 6));
        put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        put(0xE0 | (code >> 12));
        put(0x80 | ((code >> 6) & 0x3F));
        put(0x80 | (code & 0x3F));
    } else {
        put(0xF0 | (code >> 18));
        put(0x80 | ((code >> 12) & 0x3F));
        put(0x80 | ((code >> 6) & 0x3F));
        put(0x80 | (code & 0x3F));
    }
}

// The units after the mark; a pair of surrogates is one character, a lone
// one is kept as it is.
std::string decodeUtf16(std::string_view bytes, bool little) {
    const auto unitAt = [bytes, little](size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return little ? char32_t(second << 8 | first) : char32_t(first << 8 | second);
    };
    std::string text;
    text.reserve(bytes.size() / 2);
    // Starts past the two-byte mark that DecodeText has already matched.
    size_t at = 2;
    for (; at + 1 < bytes.size(); at += 2) {
        char32_t code = unitAt(at);
        // A leading surrogate joins a complete trailing one; D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600.
        if (isSurrogate(code, 0xD800) && at + 3 < bytes.size() &&
            isSurrogate(unitAt(at + 2), 0xDC00)) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(at + 2) - 0xDC00);
            at += 2;
        }
        appendUtf8(text, code);
    }
    // An odd byte count leaves one byte without its partner, written as U+FFFD.
    if (at < bytes.size())
        appendUtf8(text, kReplacement);
    return text;
}

struct Sequence {
    size_t length = 0; // 0: the first byte starts no UTF-8 sequence
    char32_t code = 0;
};

// The UTF-8 sequence at the start of the text, the three-byte forms of
// surrogates included (DecodeText makes them of lone ones).
Sequence sequenceAt(std::string_view text) {
    const auto byte = [text](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {1, lead};
    size_t length = 0;
    char32_t least = 0; // below it the sequence is an overlong one
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
    }
    // A lead byte outside the ranges above, or a sequence cut off by the end of the text, starts
    // no sequence.
    if (length == 0 || text.size() < length)
        return {};
    // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t code = lead & (0x7F >> length);
    for (size_t at = 1; at < length; ++at) {
        if ((byte(at) & 0xC0) != 0x80)
            return {};
        code = code << 6 | (byte(at) & 0x3F);
    }
    // Rejects overlong forms such as E0 80 80 (code 0) and codes past U+10FFFF that an F4 lead
    // reaches; surrogates pass.
    if (code < least || code > 0x10FFFF)
        return {};
    return {length, code};
}

std::string encodeUtf16(std::string_view text, bool little) {
    std::string bytes(little ? kUtf16LEMark : kUtf16BEMark);
    bytes.reserve(2 + 2 * text.size());
    const auto putUnit = [&bytes, little](char32_t unit) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += little ? low : high;
        bytes += little ? high : low;
    };
    while (!text.empty()) {
        Sequence sequence = sequenceAt(text);
        if (sequence.length == 0) // a byte of another code page
            sequence = {1, static_cast<unsigned char>(text.front())};
        // Codes above 16 bits become a surrogate pair: 0x1F600 gives D83D DE00.
        if (sequence.code >= 0x10000) {
            putUnit(0xD800 + ((sequence.code - 0x10000) >> 10));
            putUnit(0xDC00 + ((sequence.code - 0x10000) & 0x3FF));
        } else {
            putUnit(sequence.code);
        }
        text.remove_prefix(sequence.length);
    }
    return bytes;
}

} // namespace

TTextEncoding EncodingOf(std::string_view bytes) {
    if (bytes.starts_with(kUtf16LEMark))
        return TTextEncoding::Utf16LE;
    if (bytes.starts_with(kUtf16BEMark))
        return TTextEncoding::Utf16BE;
    return TTextEncoding::Bytes;
}

TTextEncoding FileEncoding(const std::string& fileName) {
    std::ifstream in(rtl::FilePath(fileName), std::ios::binary);
    char mark[2] = {};
    // A missing or unreadable file, or one shorter than two bytes, counts as Bytes.
    if (!in.read(mark, 2))
        return TTextEncoding::Bytes;
    return EncodingOf(std::string_view(mark, 2));
}

std::string DecodeText(std::string_view bytes) {
    switch (EncodingOf(bytes)) {
    case TTextEncoding::Utf16LE:
        return decodeUtf16(bytes, true);
    case TTextEncoding::Utf16BE:
        return decodeUtf16(bytes, false);
    case TTextEncoding::Bytes:
        break;
    }
    return std::string(bytes);
}

std::string EncodeText(std::string_view text, TTextEncoding encoding) {
    switch (encoding) {
    case TTextEncoding::Utf16LE:
        return encodeUtf16(text, true);
    case TTextEncoding::Utf16BE:
        return encodeUtf16(text, false);
    case TTextEncoding::Bytes:
        break;
    }
    return std::string(text);
}
