#include "DesktopDriver.h"

#include "DriverFace.h"
#include "vcl/Application.h"
#include "vcl/Shell.h"

#include <gtest/gtest.h>

#include <thread>

namespace desktop_testing {

namespace {

TApplication* g_application = nullptr; // the test program's, for its whole run

} // namespace

TApplication& Application() {
    return *g_application;
}

void UseApplication(TApplication& application) {
    g_application = &application;
}

ErrorRecorder::ErrorRecorder() {
    Application().SetErrorPresenter(
        [this](const std::string& caption, const std::string& text, TBoxIcon icon) {
            m_shown.emplace_back(caption, text);
            m_icons.push_back(icon);
            if (OnShow)
                OnShow();
        });
}

ErrorRecorder::~ErrorRecorder() {
    Application().SetErrorPresenter(nullptr);
}

std::vector<std::string> ErrorRecorder::Texts() const {
    std::vector<std::string> texts;
    for (const auto& shown : m_shown)
        texts.push_back(shown.second);
    return texts;
}

WebAddressRecorder::WebAddressRecorder() {
    SetWebAddressOpener([this](const std::string& address) { Opened.push_back(address); });
}

WebAddressRecorder::~WebAddressRecorder() {
    SetWebAddressOpener(nullptr);
}

void Pump() {
    Application().ProcessMessages();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        Pump();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(2ms); // a poll, not a wait for something
    }
}

void WhenReady(std::function<bool()> tryAction) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    Repeat(10ms, [deadline, tryAction = std::move(tryAction)] {
        if (tryAction())
            return false;
        if (std::chrono::steady_clock::now() < deadline)
            return true;
        ADD_FAILURE() << "the expected window did not come up";
        Application().DismissModals();
        return false;
    });
}

} // namespace desktop_testing
