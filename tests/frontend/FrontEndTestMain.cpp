// The widgets need a QApplication on the main thread, which is also the program's UI thread.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // No display is needed, nor wanted: every widget draws into memory.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
