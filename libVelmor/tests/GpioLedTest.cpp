// GPIO and LED classes on a temporary tree in place of sysfs.
#include "TestUtils.h"

#include <libVelmor/CGpio.h>
#include <libVelmor/CLed.h>
#include <libVelmor/FileUtils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

using namespace Velmor;

namespace
{

std::string ReadFile(const std::string& path)
{
    std::string text;
    bReadFile(path, text);
    return text;
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// A GPIO directory as the kernel makes it after an export.
void MakeGpioDir(const VelmorTest::TempDir& dir, int n)
{
    std::string d = dir / ("gpio" + std::to_string(n));
    mkdir(d.c_str(), 0755);
    WriteFile(d + "/value", "0\n");
    WriteFile(d + "/direction", "in\n");
    WriteFile(d + "/edge", "none\n");
    WriteFile(d + "/active_low", "0\n");
}

TEST(Gpio, ExportsOnlyWhatIsNotThereAndUnexportsIt)
{
    VelmorTest::TempDir dir;
    WriteFile(dir / "export", "");
    WriteFile(dir / "unexport", "");
    {
        CGpio gpio(17, dir.Path());
        EXPECT_EQ(dir / "gpio17/", gpio.szGetPath());
        EXPECT_TRUE(gpio.bExport());
        EXPECT_EQ("17", ReadFile(dir / "export"));
        EXPECT_TRUE(gpio.shall_unexport);
    }
    EXPECT_EQ("17", ReadFile(dir / "unexport")) << "exported here, unexported at the end";

    WriteFile(dir / "export", "");
    WriteFile(dir / "unexport", "");
    MakeGpioDir(dir, 5);
    {
        CGpio gpio(5, dir.Path());
        EXPECT_TRUE(gpio.bExport());
        EXPECT_TRUE(gpio.exported);
        EXPECT_FALSE(gpio.shall_unexport);
    }
    EXPECT_EQ("", ReadFile(dir / "export")) << "already there: not exported";
    EXPECT_EQ("", ReadFile(dir / "unexport")) << "nor unexported";

    VelmorTest::TempDir empty;
    CGpio gpio(3, empty.Path() + "/missing");
    EXPECT_FALSE(gpio.bExport()) << "no export file";
    EXPECT_EQ(-1, gpio.getValue());
}

TEST(Gpio, AttributesAreWrittenAndReadBack)
{
    VelmorTest::TempDir dir;
    MakeGpioDir(dir, 4);
    CGpio gpio(4, dir.Path());
    ASSERT_EQ(0, gpio.init(CGpio::HIGH, true, CGpio::BOTH));
    EXPECT_EQ("high", ReadFile(dir / "gpio4/direction")) << "an output starting high";
    EXPECT_EQ("1", ReadFile(dir / "gpio4/active_low"));
    EXPECT_EQ("both", ReadFile(dir / "gpio4/edge"));
    EXPECT_EQ(1, gpio.getActiveLow());
    EXPECT_EQ(CGpio::BOTH, gpio.getEdge());

    struct Case
    {
        CGpio::EDirection set;
        const char* text;
        int read;
    };
    for (const Case& c : {Case{CGpio::OUT, "out", CGpio::OUT}, Case{CGpio::IN, "in", CGpio::IN}})
    {
        ASSERT_EQ(0, gpio.setDirection(c.set));
        EXPECT_EQ(c.text, ReadFile(dir / "gpio4/direction")) << "a shorter text leaves nothing behind";
        EXPECT_EQ(c.read, gpio.getDirection());
    }
    for (CGpio::EEdge e : {CGpio::RISING, CGpio::FALLING, CGpio::NONE})
    {
        ASSERT_EQ(0, gpio.setEdge(e));
        EXPECT_EQ(e, gpio.getEdge());
    }
    EXPECT_EQ(-1, gpio.setEdge(static_cast<CGpio::EEdge>(7)));

    ASSERT_EQ(0, gpio.setValue(1));
    EXPECT_EQ(1, gpio.getValue());
    EXPECT_EQ(0, gpio.toggleValue());
    EXPECT_EQ("0", ReadFile(dir / "gpio4/value"));
    EXPECT_EQ(1, gpio.toggleValue());
    WriteFile(dir / "gpio4/value", "garbage");
    EXPECT_EQ(-1, gpio.getValue());
}

TEST(Gpio, WaitForAnEdgeTimesOutOnAQuietLine)
{
    VelmorTest::SandboxRoot root; // 100 times faster
    VelmorTest::TempDir dir;
    MakeGpioDir(dir, 9);
    VelmorTest::LogCapture log;
    std::thread waiter(
        [&]
        {
            std::atomic<int> level{7};
            CLogger::GetLogger().SetLogConfigForThread("gpio", &level);
            CGpio gpio(9, dir.Path());
            int value = 42;
            // 30 s, scaled to 0.3 s: a wait that was not scaled would last
            // ten times the bound.
            long ms = VelmorTest::TimeMs([&] { EXPECT_FALSE(gpio.bWait4Edge(30000, &value)); });
            EXPECT_LT(ms, 3000) << "30 s scaled";
            EXPECT_EQ(42, value);
            CGpio missing(10, dir.Path());
            EXPECT_FALSE(missing.bWait4Edge(5000, &value));
            CLogger::GetLogger().CancelLogIdForThread();
        });
    waiter.join();
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("timeout happened"));
    EXPECT_NE(std::string::npos, text.find("cannot poll on file " + dir.Path() + "/gpio10/value"));
}

class LedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mkdir((m_Dir / "green").c_str(), 0755);
        for (const char* f : {"brightness", "trigger", "delay_on", "delay_off", "pattern"})
            WriteFile(m_Dir / ("green/" + std::string(f)), "");
    }
    std::string Attr(const char* name) { return ReadFile(m_Dir / ("green/" + std::string(name))); }

    VelmorTest::TempDir m_Dir;
    CLed m_Led{"green", m_Dir.Path()};
};

TEST_F(LedTest, ValuesBrightnessAndBlinking)
{
    EXPECT_EQ(m_Dir / "green/", m_Led.szGetName());
    EXPECT_EQ(0, m_Led.SetBrightness(255));
    EXPECT_EQ("255", Attr("brightness"));
    EXPECT_EQ(255, m_Led.iGetValue("brightness"));
    EXPECT_EQ(0, m_Led.SetValue("trigger", "none"));
    EXPECT_EQ("none", m_Led.szGetValue("trigger"));
    EXPECT_EQ(0, m_Led.SetBlinking(100, 900));
    EXPECT_EQ("timer", Attr("trigger"));
    EXPECT_EQ("100", Attr("delay_on"));
    EXPECT_EQ("900", Attr("delay_off"));
    EXPECT_EQ(-1, m_Led.SetValue("no_such_attribute", 1));
    EXPECT_EQ(-1, m_Led.iGetValue("no_such_attribute"));
}

TEST_F(LedTest, FlashingPatterns)
{
    struct Case
    {
        int n;
        const char* trigger;
        std::string pattern;
    };
    const Case cases[] = {
        {1, "pattern", "255 50 255 0 0 2000 0 0"},
        {3, "pattern", "255 50 255 0 0 300 0 0 255 50 255 0 0 300 0 0 255 50 255 0 0 2000 0 0"},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(0, m_Led.SetFlashing(c.n));
        EXPECT_EQ(c.trigger, Attr("trigger")) << c.n;
        EXPECT_EQ(c.pattern, Attr("pattern")) << c.n;
    }
    m_Led.SetBrightness(255);
    EXPECT_EQ(0, m_Led.SetFlashing(0));
    EXPECT_EQ("0", Attr("brightness")) << "no flash: off";
    ASSERT_EQ(0, m_Led.SetFlashing(0x7FFFFFFF));
    std::string pattern = Attr("pattern");
    EXPECT_EQ(CLed::FLASH_MAX * 8, static_cast<int>(std::count(pattern.begin(), pattern.end(), ' ')) + 1)
        << "capped at the pattern trigger's 1024 pairs";
}

} // namespace
