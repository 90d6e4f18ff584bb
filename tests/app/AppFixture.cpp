#include "AppFixture.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace app_testing {

ErrorRecorder::ErrorRecorder() {
    TApplication::Instance()->SetErrorPresenter(
        [this](const std::string& caption, const std::string& text) {
            m_shown.emplace_back(caption, text);
            if (OnShow)
                OnShow();
        });
}

ErrorRecorder::~ErrorRecorder() {
    TApplication::Instance()->SetErrorPresenter(nullptr);
}

std::vector<std::string> ErrorRecorder::Texts() const {
    std::vector<std::string> texts;
    for (const auto& shown : m_shown)
        texts.push_back(shown.second);
    return texts;
}

UrlRecorder::UrlRecorder(const QString& scheme) : m_scheme(scheme) {
    QDesktopServices::setUrlHandler(m_scheme, this, "open");
}

UrlRecorder::~UrlRecorder() {
    QDesktopServices::unsetUrlHandler(m_scheme);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string Section(int index, const std::string& name, int32_t defaultPort,
                    const std::string& host, int32_t mappedPort, bool enabled) {
    return "[" + std::to_string(index) + "]\r\nItemName=" + name +
           "\r\nDefaultPort=" + std::to_string(defaultPort) + "\r\nMappedHost=" + host +
           "\r\nMappedPort=" + std::to_string(mappedPort) + "\r\nEnabled=" + (enabled ? "1" : "0") +
           "\r\n\r\n";
}

void ClickRow(TListItem* row) {
    TListView* list = row->ListView();
    QWidget* window = list->window();
    if (!window->isVisible()) {
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    list->scrollToItem(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(row).center());
    EXPECT_EQ(list->Selected(), row);
    EXPECT_EQ(list->currentItem(), row);
}

TMapItem* RecordOf(TListItem* row) {
    return static_cast<TMapItem*>(row->Data());
}

uint16_t ListeningPort(TListItem* row) {
    return static_cast<uint16_t>(RecordOf(row)->Server->BoundPort());
}

void WhenModalWidget(std::function<bool(QWidget*)> tryAction) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, tryAction = std::move(tryAction)] {
        // stopped while the action runs: it may open a modal loop of its own
        timer->stop();
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && tryAction(modal)) {
            timer->deleteLater();
            return;
        }
        if (Clock::now() < deadline) {
            timer->start();
            return;
        }
        timer->deleteLater();
        ADD_FAILURE() << "the expected modal window did not come up";
        for (int i = 0; i < 16; ++i) {
            QWidget* stuck = QApplication::activeModalWidget();
            if (!stuck)
                break;
            if (auto* dialog = qobject_cast<QDialog*>(stuck))
                dialog->done(0);
            else
                stuck->close();
        }
    });
    timer->start();
}

} // namespace app_testing
