#include "vcl/Forms.h"

#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/Native.h"

namespace {

// The forms shown modally, the top one last.
std::vector<TForm*> g_modalForms;

} // namespace

TFont FormFont() {
    return TFont{"MS Sans Serif", -11, false, clWindowText, TFontCharset::Default};
}

TForm::TForm(TForm* owner) : m_owner(owner) {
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
        RunHandler(OnClose);
    m_native->Hide();
    TApplication* application = TApplication::Instance();
    if (application && application->MainForm() == this)
        application->Native().QuitLoop();
}

int TForm::ShowModal() {
    TApplication* application = TApplication::Instance();
    m_modalResult = mrNone;
    m_modal = true;
    g_modalForms.push_back(this);
    m_native->BeginModal();
    // The modal state ends on every path. The other windows are enabled
    // again before this one hides, so that the system activates its owner
    // rather than another program.
    struct TModalEnd {
        TForm& form;
        ~TModalEnd() {
            form.m_native->EndModal();
            form.m_native->Hide();
            g_modalForms.pop_back();
            form.m_modal = false;
        }
    } modalEnd{*this};
    Show();
    while (m_modalResult == mrNone && m_native->Visible()) {
        if (!application->Native().HandleMessage())
            break; // the program ends: the loop below gets the quit again
    }
    if (m_modalResult == mrNone)
        m_modalResult = mrCancel;
    return m_modalResult;
}

TForm* TForm::ActiveModal() {
    return g_modalForms.empty() ? nullptr : g_modalForms.back();
}

std::vector<TForm*> TForm::ModalForms() {
    return g_modalForms;
}

void* TForm::Handle() const {
    return m_native->Handle();
}

void TForm::Adopt(TComponent* component) {
    m_components.emplace_back(component);
}

void TForm::DoCreate() {
    if (OnCreate)
        RunHandler(OnCreate);
}
