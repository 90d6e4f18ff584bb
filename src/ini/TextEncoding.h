#pragma once
// The encodings in which a mapping file may come. The program holds a file's
// text as its bytes, UTF-8 where it makes them; a file that a Windows editor
// saved as "Unicode" (Notepad, PowerShell 5.1's Out-File: UTF-16 with a
// byte-order mark, either order) would read as no text at all, so it is
// turned into UTF-8 when read and back into its own encoding when written.
// Pure functions (FileEncoding reads a file): any thread.

#include <string>
#include <string_view>

enum class TTextEncoding {
    Bytes,   // as they are, a UTF-8 byte-order mark included
    Utf16LE, // with the mark FF FE
    Utf16BE, // with the mark FE FF
};

// The encoding that the bytes' byte-order mark names; without a UTF-16 mark
// the bytes are taken as they are.
TTextEncoding EncodingOf(std::string_view bytes);

// The encoding of the file as it is now (Bytes when it is missing or cannot
// be read). The path is the program's text of it (rtl/Path.h).
TTextEncoding FileEncoding(const std::string& fileName);

// The program's text of a file's bytes: UTF-16 without its mark as UTF-8,
// anything else unchanged. Nothing is lost: a lone surrogate becomes its
// three-byte form, which EncodeText turns back into it; an odd last byte
// becomes U+FFFD.
std::string DecodeText(std::string_view bytes);

// The bytes of the program's text in the encoding: UTF-16 with its mark
// (the mark alone for the empty text), the text's UTF-8 sequences as their
// characters and any byte that is no part of one as the character of the
// same number (Latin-1, as the window shows such a byte); Bytes unchanged.
std::string EncodeText(std::string_view text, TTextEncoding encoding);
