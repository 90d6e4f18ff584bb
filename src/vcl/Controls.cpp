#include "vcl/Controls.h"

#include "vcl/Forms.h"
#include "vcl/Native.h"

#include "rtl/FirstLine.h"

namespace {

template <class Native> Native& nativeOf(const TControl& control) {
    return static_cast<Native&>(control.Native());
}

} // namespace

TControl::TControl(TForm& form, std::unique_ptr<TNativeControl> native)
    : m_form(form), m_native(std::move(native)) {}

TControl::~TControl() = default;

int TControl::Left() const {
    return m_native->Bounds().Left;
}

int TControl::Top() const {
    return m_native->Bounds().Top;
}

int TControl::Width() const {
    return m_native->Bounds().Width;
}

int TControl::Height() const {
    return m_native->Bounds().Height;
}

void TControl::SetBounds(int left, int top, int width, int height) {
    m_native->SetBounds(left, top, width, height);
}

bool TControl::Focused() const {
    return m_native->Focused();
}

void TControl::SetFocus() {
    m_native->SetFocus();
}

void* TControl::Handle() const {
    return m_native->Handle();
}

TButton::TButton(TForm& form) : TControl(form, MakeNativeButton(*this, form)) {
    form.Adopt(this);
}

void TButton::SetCaption(const std::string& caption) {
    nativeOf<TNativeButton>(*this).SetCaption(caption);
}

std::string TButton::Caption() const {
    return nativeOf<TNativeButton>(*this).Caption();
}

void TButton::Click() {
    nativeOf<TNativeButton>(*this).Click();
}

void TButton::Clicked() {
    if (m_modalResult != mrNone)
        Form().SetModalResult(m_modalResult);
    if (OnClick)
        Form().Application().RunHandler(OnClick);
}

TEdit::TEdit(TForm& form) : TControl(form, MakeNativeEdit(*this, form)) {
    form.Adopt(this);
}

void TEdit::SetText(const std::string& text) {
    m_given = rtl::FirstLine(text); // a single-line field
    m_givenShown = nativeOf<TNativeEdit>(*this).SetText(m_given);
}

std::string TEdit::Text() const {
    std::string shown = nativeOf<TNativeEdit>(*this).Text();
    return shown == m_givenShown ? m_given : shown;
}

std::string TEdit::SelText() const {
    return nativeOf<TNativeEdit>(*this).SelText();
}

TLabel::TLabel(TForm& form) : TControl(form, MakeNativeLabel(*this, form)) {
    form.Adopt(this);
}

void TLabel::SetCaption(const std::string& caption) {
    nativeOf<TNativeLabel>(*this).SetCaption(caption);
}

std::string TLabel::Caption() const {
    return nativeOf<TNativeLabel>(*this).Caption();
}

void TLabel::MoveTo(int left, int top) {
    nativeOf<TNativeLabel>(*this).MoveTo(left, top);
}

void TLabel::SetFont(const TFont& font) {
    nativeOf<TNativeLabel>(*this).SetFont(font);
}

void TLabel::SetCursor(TCursor cursor) {
    nativeOf<TNativeLabel>(*this).SetCursor(cursor);
}

void TLabel::Clicked() {
    if (OnClick)
        Form().Application().RunHandler(OnClick);
}
