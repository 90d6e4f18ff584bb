#pragma once
// The program keeps its texts as UTF-8 bytes; Qt's widgets take QString.
// Every NUL and every byte of the text crosses over. Any thread.

#include <QString>

#include <string>

inline QString ToQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQString(const QString& text) {
    return text.toUtf8().toStdString();
}
