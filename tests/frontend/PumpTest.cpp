// The Qt front end as the UI thread's pump: workers' hand-overs run whether the UI thread
// sits in Qt's own loop or in one of the program's waits, and a wake ends a wait.
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "FrontEndFixture.h"
#include "ui/ApplicationWait.h"
#include "util/GpsStrings.h"

using namespace std::chrono_literals;

TEST_F(FrontEndTest, HandOversRunInQtsOwnLoop) {
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    guard.start(20000);
    bool ranOnUiThread = false;
    std::thread worker([&] {
        ui::Application().Synchronize([&] {
            ranOnUiThread = ui::Application().IsUIThread();
            loop.exit(0);
        });
    });
    EXPECT_EQ(loop.exec(), 0);
    worker.join();
    EXPECT_TRUE(ranOnUiThread);
}

TEST_F(FrontEndTest, HandOversRunInsideWaits) {
    std::atomic<int> ran{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) ui::Application().Synchronize([&] { ++ran; });
    });
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (ran < 3 && std::chrono::steady_clock::now() < end) WaitMs(100);
    worker.join();
    EXPECT_EQ(ran, 3);
}

TEST_F(FrontEndTest, WakeEndsAWaitEvenWhenItCameFirst) {
    const auto start = std::chrono::steady_clock::now();
    frontEnd->Wake();
    frontEnd->WaitEvents(30000);
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        frontEnd->Wake();
    });
    frontEnd->WaitEvents(30000);
    waker.join();
    // Far below the 30 s each wait was allowed: both were ended by the wakes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}
