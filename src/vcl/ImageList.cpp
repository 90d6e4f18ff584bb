#include "vcl/ImageList.h"

#include "vcl/Forms.h"
#include "vcl/Native.h"

TImageList::TImageList(TForm& form, int width, int height)
    : m_width(width), m_height(height), m_native(MakeNativeImageList(width, height)) {
    form.Adopt(this);
}

TImageList::~TImageList() = default;

void TImageList::Add(const std::string& imageName) {
    m_native->Add(imageName);
}

int TImageList::Count() const {
    return m_native->Count();
}
