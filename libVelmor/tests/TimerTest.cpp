// Interval timers and the stopwatch.
#include "TestUtils.h"

#include <libVelmor/CClock.h>
#include <libVelmor/CEventTimer.h>
#include <libVelmor/CTimerManager.h>
#include <libVelmor/Chrono.h>

#include <atomic>
#include <thread>

using namespace Velmor;

namespace
{

// SetValue returns 0 on success; here the first argument 1 gives an expiry near one second (hence
// the 900 ms check), 100 one far beyond the 3000 ms wait, and a last argument of 1 a timer that
// keeps firing.
TEST(Timers, OneShotExpiresOnceAndPeriodicRepeats)
{
    CTimerManager manager;
    CEventTimer oneShot, periodic, late;
    ASSERT_EQ(0, oneShot.SetValue(manager, 1, 0));
    ASSERT_EQ(0, periodic.SetValue(manager, 1, 1));
    ASSERT_EQ(0, late.SetValue(manager, 100, 0));
    int result = 0;
    Chrono chrono;
    // iSelect waits up to 3000 ms; result is at least 1 when a timer fired and 0, as in the next
    // test, when none did.
    ASSERT_EQ(0, manager.iSelect(3000, &result));
    EXPECT_GE(result, 1);
    EXPECT_GE(chrono.GetElapsedTime(), 900u);
    EXPECT_TRUE(oneShot.bIsReady(manager));
    EXPECT_FALSE(late.bIsReady(manager)) << "not expired: nothing consumed";
    // bIsReady consumes an expiry, so this answer is kept: the periodic timer may not show on the
    // first select, and then one more select is needed below.
    bool periodicFirst = periodic.bIsReady(manager);
    // The one-shot never fires again; the periodic one does.
    ASSERT_EQ(0, manager.iSelect(1500, &result));
    if (!periodicFirst)
    {
        ASSERT_EQ(0, manager.iSelect(1500, &result));
    }
    EXPECT_FALSE(oneShot.bIsReady(manager));
    EXPECT_TRUE(periodic.bIsReady(manager));
}

TEST(Timers, RemovingAnUnknownDescriptorIsHarmless)
{
    CTimerManager manager;
    // A descriptor never registered leaves nothing behind: a 1 ms select returns 0 with result 0.
    manager.RemoveFd(12345);
    int result = -1;
    EXPECT_EQ(0, manager.iSelect(1, &result));
    EXPECT_EQ(0, result);
}

// Restarted, the stopwatch counts from the restart: never more than the
// time measured around it.
TEST(Timers, ChronoStartsAtZero)
{
    Chrono chrono;
    usleep(50 * 1000);
    const auto before = std::chrono::steady_clock::now();
    // Raz follows a 50 ms sleep; without it elapsed would be at least 50 and break the bound.
    chrono.Raz();
    const uint32_t elapsed = chrono.GetElapsedTime();
    const auto around =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    // The +1 absorbs millisecond rounding between the two clocks.
    EXPECT_LE(elapsed, static_cast<uint32_t>(around.count()) + 1);
}

TEST(Clock, TimeScaleDividesDurations)
{
    setenv("ZOLT_TIME_SCALE", "20", 1);
    CClock::ReloadScale();
    // Scale 20: 1000 / 20 = 50.
    EXPECT_EQ(50, CClock::lScaleMs(1000));
    EXPECT_EQ(1, CClock::lScaleMs(5)) << "a positive wait never becomes 0";
    // A value that is not a number leaves durations unscaled, as does removing the variable.
    setenv("ZOLT_TIME_SCALE", "junk", 1);
    CClock::ReloadScale();
    EXPECT_EQ(1000, CClock::lScaleMs(1000));
    unsetenv("ZOLT_TIME_SCALE");
    CClock::ReloadScale();
    EXPECT_EQ(1000, CClock::lScaleMs(1000));
}

TEST(Clock, OffTheDeviceTheSystemClockIsOnlyLogged)
{
    VelmorTest::TempDir dir;
    // ZOLT_ROOT points at an empty temporary directory, the off-device case in which the clock
    // call only logs.
    setenv("ZOLT_ROOT", dir.Path().c_str(), 1);
    VelmorTest::LogCapture capture;
    std::atomic<int> level{5};
    int result = -1;
    // The call runs on its own thread so that the log id and level set for that thread apply to
    // its message.
    std::thread t([&] {
        CLogger::GetLogger().SetLogConfigForThread("clock", &level);
        result = CClock::iSetSystemTime(1700000000);
        CLogger::GetLogger().CancelLogIdForThread();
    });
    t.join();
    unsetenv("ZOLT_ROOT");
    EXPECT_EQ(0, result);
    EXPECT_NE(std::string::npos, capture.Text().find("would set 2023-11-14T22:13:20Z"));
    time_t now = time(nullptr);
    // More than a day past the requested time means the host clock kept its real value.
    EXPECT_GT(now, 1700000000 + 86400) << "the host clock was not touched";
}

} // namespace
