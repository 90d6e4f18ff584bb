// A mapping file saved by a Windows editor as "Unicode" (UTF-16 with a
// byte-order mark, either order) reads as its text and is written back in
// its own encoding, byte for byte.

#include "ini/TextEncoding.h"
#include "LinesOf.h"
#include "TempFolder.h"
#include "TestSystem.h"
#include "ini/IniFile.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace testing_support;
using namespace std::string_view_literals;

// The bytes of a file in UTF-16 with its mark, from the compiler's own
// UTF-16 of the text.
std::string utf16(std::u16string_view text, TTextEncoding encoding) {
    const bool little = encoding == TTextEncoding::Utf16LE;
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += little ? low : high;
        bytes += little ? high : low;
    }
    return bytes;
}

class Utf16File : public ::testing::TestWithParam<TTextEncoding> {};

// A name of more than one byte per letter, one beyond the first 65536
// characters (a pair of surrogates) among them.
TEST_P(Utf16File, ReadsAsItsTextAndIsWrittenBackByteForByte) {
    const std::string bytes =
        utf16(u"[Web]\r\nItemName=Caf\u00e9 \u65e5\U0001F600\r\nDefaultPort=8080\r\n", GetParam());
    const std::string text = "[Web]\r\nItemName=Caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80\r\n"
                             "DefaultPort=8080\r\n";
    EXPECT_EQ(EncodingOf(bytes), GetParam());
    EXPECT_EQ(DecodeText(bytes), text);
    EXPECT_EQ(EncodeText(text, GetParam()), bytes);

    const TIniFile ini = TIniFile::FromText(bytes);
    ASSERT_EQ(ini.SectionCount(), 1);
    EXPECT_EQ(ini.SectionName(0), "Web");
    EXPECT_EQ(ini.ReadString(0, "ItemName", ""), "Caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80");
    EXPECT_EQ(ini.ReadInteger(0, "DefaultPort", 0), 8080);

    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    WriteBytes(path, bytes);
    EXPECT_EQ(TIniFile(path).ReadString(0, "ItemName", ""), ini.ReadString(0, "ItemName", ""));
    EXPECT_EQ(FileEncoding(path), GetParam());
}

// What no editor should write still comes back as it was: a lone
// surrogate, a NUL; an odd last byte is the replacement character.
TEST_P(Utf16File, TextThatIsNoCharacterIsKept) {
    for (const std::u16string_view odd : {u"a\xD800z"sv, u"a\xDC00"sv, u"\xDBFF"sv, u"a\0b"sv}) {
        const std::string bytes = utf16(odd, GetParam());
        EXPECT_EQ(EncodeText(DecodeText(bytes), GetParam()), bytes);
    }
    EXPECT_EQ(DecodeText(utf16(u"\xD800", GetParam())), "\xED\xA0\x80");
    EXPECT_EQ(DecodeText(utf16(u"ab", GetParam()) + "x"), "ab\xEF\xBF\xBD");
    EXPECT_EQ(DecodeText(utf16(u"", GetParam())), "");
}

// A byte that is no part of a UTF-8 character (a name typed on a system of
// another code page) is written as the character of its number, as the
// window shows it.
TEST_P(Utf16File, AByteOfAnotherCodePageIsWrittenAsItsLatin1Letter) {
    EXPECT_EQ(EncodeText("Stra\xDF"
                         "e \xC3",
                         GetParam()),
              utf16(u"Stra\u00dfe \u00c3", GetParam()));
    EXPECT_EQ(EncodeText("\xC0\xAF", GetParam()), utf16(u"\u00c0\u00af", GetParam()))
        << "an overlong form is no character";
}

TEST_P(Utf16File, TheLineWriterWritesItsEncodingWithTheMark) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    TStringList lines = linesOf({"[0]", "ItemName=Caf\xC3\xA9"});
    lines.SetEncoding(GetParam());
    lines.SaveToFile(path);
    EXPECT_EQ(ReadBytes(path), utf16(u"[0]\r\nItemName=Caf\u00e9\r\n", GetParam()));

    TStringList none;
    none.SetEncoding(GetParam());
    none.SaveToFile(path);
    EXPECT_EQ(ReadBytes(path), utf16(u"", GetParam())) << "the mark alone keeps the encoding";
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, Utf16File,
                         ::testing::Values(TTextEncoding::Utf16LE, TTextEncoding::Utf16BE));

TEST(TextEncoding, EveryOtherFileIsItsBytes) {
    for (const std::string_view bytes : {"", "\xFF", "\xEF\xBB\xBF[s]\r\n",
                                         "[s]\r\nItemName=Stra\xDF"
                                         "e\r\n",
                                         "\xFE", "\xFF\xFF"}) {
        EXPECT_EQ(EncodingOf(bytes), TTextEncoding::Bytes) << bytes;
        EXPECT_EQ(DecodeText(bytes), bytes);
        EXPECT_EQ(EncodeText(bytes, TTextEncoding::Bytes), bytes);
    }
    const TempFolder folder;
    EXPECT_EQ(FileEncoding(folder.File("absent.ini")), TTextEncoding::Bytes);
}

} // namespace
