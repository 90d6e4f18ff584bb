/*
 * Joins the lines into one text, each ended by CR LF, and saves it in the chosen encoding.
 */
#include "ini/StringList.h"

std::string TStringList::Text() const {
    std::string text;
    for (const std::string& line : m_lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void TStringList::SaveToFile(const std::string& fileName) const {
    ReplaceFileContent(fileName, EncodeText(Text(), m_encoding));
}
