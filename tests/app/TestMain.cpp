// The windows are real Qt widgets, so the tests run inside the program's own
// application object on Qt's offscreen platform.

#include "vcl/Application.h"

#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
    // The program keeps an end signal that it was started with ignored. The
    // tests start from the defaults whatever ran them (nohup, a background
    // job), and those that need a signal ignored ignore it themselves.
    for (int signalNumber : {SIGHUP, SIGINT, SIGTERM})
        std::signal(signalNumber, SIG_DFL);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
