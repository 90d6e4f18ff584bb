#include "vcl/Forms.h"

#include "vcl/Component.h"
#include "vcl/Native.h"

TFont FormFont() {
    return TFont{"MS Sans Serif", -11, TFontStyle::Regular, clWindowText, TFontCharset::Default};
}

TForm::TForm(TApplication& application, TForm* owner)
    : TWindow([this] { Show(); }, [this] { Close(); }), m_application(application), m_owner(owner) {
    m_native = MakeNativeForm(*this);
    m_native->SetFont(FormFont());
}

TForm::~TForm() {
    // the controls go before the window that holds them
    m_components.clear();
}

void TForm::SetCaption(const std::string& caption) {
    m_native->SetCaption(caption);
}

std::string TForm::Caption() const {
    return m_native->Caption();
}

void TForm::SetBorderStyle(TBorderStyle style) {
    m_native->SetBorderStyle(style);
}

void TForm::SetClientSize(int width, int height, int borderWidth) {
    m_borderWidth = borderWidth;
    m_native->SetClientSize(width, height, borderWidth);
}

void TForm::SetTabOrder(std::initializer_list<TControl*> controls) {
    m_tabOrder.assign(controls);
    m_native->SetTabOrder(m_tabOrder);
}

int TForm::ClientWidth() const {
    return m_native->ClientWidth();
}

int TForm::ClientHeight() const {
    return m_native->ClientHeight();
}

void TForm::Show() {
    m_native->Show(m_tabOrder.empty() ? nullptr : m_tabOrder.front());
}

bool TForm::Visible() const {
    return m_native->Visible();
}

void TForm::Close() {
    if (m_modal) {
        if (m_modalResult == mrNone)
            m_modalResult = mrCancel;
        return;
    }
    if (OnClose)
        m_application.RunHandler(OnClose);
    m_native->Hide();
    if (m_application.MainForm() == this)
        m_application.Native().QuitLoop();
}

int TForm::ShowModal() {
    m_modalResult = mrNone;
    m_modal = true;
    m_application.PushModal(*this);
    m_native->BeginModal();
    // The modal state ends on every path. The other windows are enabled
    // again before this one hides, so that the system activates its owner
    // rather than another program.
    struct TModalEnd {
        TForm& form;
        ~TModalEnd() {
            form.m_native->EndModal();
            form.m_native->Hide();
            form.m_application.PopModal();
            form.m_modal = false;
        }
    } modalEnd{*this};
    Show();
    while (m_modalResult == mrNone && m_native->Visible()) {
        if (!m_application.Native().HandleMessage())
            break; // the program ends: the loop below gets the quit again
    }
    if (m_modalResult == mrNone)
        m_modalResult = mrCancel;
    return m_modalResult;
}

void* TForm::Handle() const {
    return m_native->Handle();
}

void TForm::Adopt(TComponent* component) {
    m_components.emplace_back(component);
}

void TForm::DoCreate() {
    if (OnCreate)
        m_application.RunHandler(OnCreate);
}
