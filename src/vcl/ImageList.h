#pragma once
// A list of small images with a transparency mask, taken from the program's
// own images by name. Main thread only.

#include "vcl/Component.h"

#include <memory>
#include <string>

class TForm;
class TNativeImageList;

class TImageList : public TComponent {
  public:
    // Made with new for its form, which frees it.
    TImageList(TForm& form, int width, int height);
    ~TImageList() override;

    // Appends the program's image of that name; throws when there is none.
    void Add(const std::string& imageName);
    int Count() const;
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    TNativeImageList& Native() const { return *m_native; }

  private:
    int m_width;
    int m_height;
    std::unique_ptr<TNativeImageList> m_native;
};
