// The window tests run inside the program's own application object, on a
// platform without a display: Qt's offscreen platform, or Wine's null driver.

#include "DesktopDriver.h"
#include "DriverFace.h"
#include "vcl/Application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    desktop_testing::PrepareHeadless();
    TApplication application(argc, argv);
    desktop_testing::UseApplication(application);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
