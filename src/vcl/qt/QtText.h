#pragma once
// The program keeps its texts as bytes, UTF-8 where it makes them; Qt's
// widgets take QString. Every NUL and every byte of the text crosses over.
// Any thread.

#include <QString>

#include <string>
#include <string_view>

// Bytes that are not valid UTF-8 (a file written on a single-byte system, say
// "Stra\xDFe") are shown one byte to one character (Latin-1) rather than with
// replacement characters.
inline QString ToQString(const std::string& text) {
    const auto size = static_cast<qsizetype>(text.size());
    QString utf8 = QString::fromUtf8(text.data(), size);
    const QByteArray back = utf8.toUtf8();
    if (std::string_view(back.constData(), static_cast<size_t>(back.size())) == text)
        return utf8;
    return QString::fromLatin1(text.data(), size);
}

inline std::string FromQString(const QString& text) {
    return text.toUtf8().toStdString();
}
