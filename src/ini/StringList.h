#pragma once
// A list of text lines that is written to a file as a whole, each line ended
// by CR LF. Any thread, one object per thread.

#include "fs/FileReplace.h"
#include "ini/TextEncoding.h"

#include <string>
#include <vector>

class TStringList {
  public:
    void Add(std::string line) { m_lines.push_back(std::move(line)); }
    int Count() const { return static_cast<int>(m_lines.size()); }
    const std::string& operator[](int index) const {
        return m_lines.at(static_cast<size_t>(index));
    }

    // Every line followed by CR LF; no lines give the empty text.
    std::string Text() const;

    // The encoding that SaveToFile writes the text in; Bytes (the text as it
    // is) unless set.
    void SetEncoding(TTextEncoding encoding) { m_encoding = encoding; }

    // Replaces the file's content with Text() in the encoding, keeping the file's owner,
    // group and permissions; a file that the user may not write is not
    // saved. A failure raises EFileSaveError; it leaves the file as it was
    // unless the content had to be written into the file itself (see
    // ReplaceFileContent).
    void SaveToFile(const std::string& fileName) const;

  private:
    std::vector<std::string> m_lines;
    TTextEncoding m_encoding = TTextEncoding::Bytes;
};
