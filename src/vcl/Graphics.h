#pragma once
// Colours, fonts, cursors and places as the windows' designs give them.

#include <cstdint>
#include <string>

// A colour as 0x00BBGGRR, or clWindowText: the system's colour for text.
using TColor = uint32_t;
constexpr TColor clBlue = 0x00FF0000;
constexpr TColor clWindowText = 0xFF000008;

// The character set that the face is asked for: the system's default, or
// the Western one. (Qt's face finds its glyphs by itself.)
enum class TFontCharset { Default, Ansi };

// Plain, or underlined as a link is drawn.
enum class TFontStyle { Regular, Underline };

struct TFont {
    std::string Name;
    int Height = -11; // negative: the height of the characters in pixels
    TFontStyle Style = TFontStyle::Regular;
    TColor Color = clWindowText;
    TFontCharset Charset = TFontCharset::Default;
};

// "MS Sans Serif", 11 pixels high: the font of the program's windows.
TFont FormFont();

enum class TCursor { crDefault, crHandPoint };

// A control's place and size in design pixels, within its form's client area.
struct TBounds {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};
