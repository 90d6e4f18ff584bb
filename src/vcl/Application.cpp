#include "vcl/Application.h"

#include "rtl/ExePath.h"
#include "rtl/Path.h"
#include "vcl/EndSignals.h"
#include "vcl/Native.h"

#include <cstdio>
#include <exception>

std::string ErrorText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

std::string ProgramTitle(const std::string& executablePath) {
    const size_t folderEnd = executablePath.find_last_of(kPathDelimiters);
    std::string name =
        folderEnd == std::string::npos ? executablePath : executablePath.substr(folderEnd + 1);
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return NativeLowerAfterFirst(name);
}

TApplication::TApplication(int& argc, char** argv, const std::string& noDisplay) {
    m_native = MakeNativeApplication(*this, argc, argv, noDisplay);
}

TApplication::~TApplication() = default;

std::string TApplication::ExeName() {
    return rtl::ExePath();
}

// The title is a text of the program's code page, the path is not.
std::string TApplication::Title() const {
    return ProgramTitle(rtl::ShownPath(ExeName()));
}

void TApplication::SetIcon(const std::string& imageName) {
    m_native->SetIcon(imageName);
}

int TApplication::Run(TWindow& mainForm) {
    m_mainForm = &mainForm;
    const TEndSignals endSignals([this] { End(); });
    mainForm.m_show();
    const int result = m_native->RunLoop();
    m_mainForm = nullptr;
    return result;
}

void TApplication::End() {
    if (!OnEnd)
        return;
    const bool wasEnding = m_ending;
    m_ending = true;
    RunHandler(OnEnd);
    m_ending = wasEnding;
}

void TApplication::ProcessMessages() {
    m_native->ProcessMessages();
}

void TApplication::DismissModals() {
    m_native->DismissMessageBox();
    // a modal form's close only sets its result: each loop ends once control
    // returns to it, and the stack stays as it is until then
    for (auto modal = m_modalForms.rbegin(); modal != m_modalForms.rend(); ++modal)
        (*modal)->m_close();
}

TWindow* TApplication::ActiveModal() const {
    return m_modalForms.empty() ? nullptr : m_modalForms.back();
}

void TApplication::PushModal(TWindow& form) {
    m_modalForms.push_back(&form);
}

void TApplication::PopModal() {
    m_modalForms.pop_back();
}

void TApplication::HandleException() {
    try {
        throw;
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown exception");
    }
}

void TApplication::ShowException(const std::string& message) {
    showBox(ErrorText(message), TBoxIcon::Error);
}

void TApplication::ShowInformation(const std::string& text) {
    showBox(text, TBoxIcon::Information);
}

void TApplication::showBox(const std::string& text, TBoxIcon icon) {
    if (m_ending) {
        const std::string line = Title() + ": " + text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } else if (m_presenter)
        m_presenter(Title(), text, icon);
    else
        m_native->ShowMessageBox(Title(), text, icon);
}

void TApplication::SetErrorPresenter(TErrorPresenter presenter) {
    m_presenter = std::move(presenter);
}
