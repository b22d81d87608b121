// The process logger: filtering per thread, run-time level changes, pages.
#include "TestUtils.h"

#include <libVelmor/CFileConfig.h>
#include <libVelmor/CFunctionCallLogger.h>
#include <libVelmor/CLogger.h>

#include <atomic>
#include <regex>
#include <thread>

using namespace Velmor;

namespace
{

// Runs f on a fresh thread (so that its registration is its own).
template <class F> void OnThread(F f)
{
    // The thread is joined before OnThread returns, so a lambda may capture the caller's locals by
    // reference. Each call starts from a thread that has no logger registration of its own.
    std::thread t(f);
    t.join();
}

// A thread that never called SetLogConfigForThread is filtered by a default threshold. Level 3
// gets through it and level 4 does not. Its lines carry the label GEN.
TEST(Logger, UnregisteredThreadLogsErrorsButNotWarnings)
{
    VelmorTest::LogCapture capture;
    OnThread([] {
        VLOG(3, "an error %d", 1);
        VLOG(4, "a warning");
    });
    // Text() is read only after the thread is joined, so every line the thread wrote is already in
    // the capture.
    std::string text = capture.Text();
    // The pattern below fixes the line layout: label, hexadecimal thread id in parentheses, " --
    // ", the calling function (the gtest TestBody here), " / ", the line number, " : " and the
    // formatted text.
    EXPECT_NE(std::string::npos, text.find("an error 1"));
    EXPECT_EQ(std::string::npos, text.find("a warning"));
    // Label "GEN", thread id, function, line, then the text.
    EXPECT_TRUE(std::regex_search(text, std::regex("^GEN\\([0-9a-f]+\\) -- .*TestBody.* / [0-9]+ : an error 1$",
                                                   std::regex::multiline)))
        << text;
}

// A thread level of 0 drops the ordinary level-5 line, while VLOG_ALWAYS at the same level is
// still written under the thread's label.
TEST(Logger, AnAlwaysLineIsWrittenAtEveryLevel)
{
    VelmorTest::LogCapture capture;
    // Level 0 lies below every level used in this test, so only a line that skips the filter can
    // reach the capture.
    std::atomic<int> level{0};
    OnThread([&] {
        // The logger is given the address of the atomic, not its value. The variable must stay
        // alive until CancelLogIdForThread removes the registration before the thread ends.
        CLogger::GetLogger().SetLogConfigForThread("quiet", &level);
        VLOG(5, "a notice");
        VLOG_ALWAYS(5, "the start-up line %d", 7);
        CLogger::GetLogger().CancelLogIdForThread();
    });
    std::string text = capture.Text();
    EXPECT_EQ(std::string::npos, text.find("a notice"));
    EXPECT_TRUE(std::regex_search(text, std::regex("^quiet\\([0-9a-f]+\\) -- .* / [0-9]+ : the start-up line 7$",
                                                   std::regex::multiline)))
        << text;
}

// The threshold is read through the registered pointer at each call. Storing a new value takes
// effect on the next line, and a second registration replaces both the label and the variable.
TEST(Logger, EachThreadFiltersAtItsOwnLevelAndChangesApplyAtOnce)
{
    VelmorTest::LogCapture capture;
    std::atomic<int> levelA{4}, levelB{2};
    OnThread([&] {
        CLogger::GetLogger().SetLogConfigForThread("threadA", &levelA);
        VLOG(4, "A warning");
        VLOG(5, "A notice");
        // Nothing tells the logger about this store, yet the next level-5 line passes, because the
        // logger reads levelA itself.
        levelA = 5;
        VLOG(5, "A notice after change");
        // Re-registration replaces label and level variable.
        CLogger::GetLogger().SetLogConfigForThread("threadA2", &levelB);
        // With levelB at 2, level 3 is above the threshold and is dropped. The level-2 line below
        // passes, and it is the line that puts the label threadA2 in the capture.
        VLOG(3, "A2 error");
        VLOG(2, "A2 critical");
        CLogger::GetLogger().CancelLogIdForThread();
    });
    std::string text = capture.Text();
    EXPECT_NE(std::string::npos, text.find("threadA("));
    EXPECT_NE(std::string::npos, text.find("A warning"));
    // The newline tells the dropped "A notice" apart from "A notice after change", which starts
    // with the same words and is expected in the capture.
    EXPECT_EQ(std::string::npos, text.find("A notice\n"));
    EXPECT_NE(std::string::npos, text.find("A notice after change"));
    EXPECT_EQ(std::string::npos, text.find("A2 error"));
    EXPECT_NE(std::string::npos, text.find("threadA2("));
}

// SetLogLevel takes a byte payload of (position, level) pairs, where position is the Id column of
// the control page. Only the threads it names change level.
TEST(Logger, LevelPayloadAppliesPairsInThreadOrderAndIgnoresTheRest)
{
    // Three registered threads held open while the payload is applied.
    std::atomic<int> levels[3] = {{3}, {3}, {3}};
    // The threads stay registered until release is set, so all three are in the table while the
    // page is read and the payload applied.
    std::atomic<int> registered{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; i++)
        threads.emplace_back([&, i] {
            // Each thread registers as t0, t1 or t2 with its own atomic, which starts at 3.
            CLogger::GetLogger().SetLogConfigForThread(("t" + std::to_string(i)).c_str(), &levels[i]);
            registered++;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            CLogger::GetLogger().CancelLogIdForThread();
        });
    // The page is read only once all three registrations are done, so each label has a row.
    ASSERT_TRUE(VelmorTest::WaitFor([&] { return registered.load() == 3; }));
    // Registration order is not thread-id order: find each one's position.
    std::string html;
    // The page's rows hold each registered thread's position, and the payload addresses threads by
    // that position.
    CLogger::GetLogger().iGetLogConfigHtml(html, "/log");
    std::vector<int> posOf(3, -1);
    for (int i = 0; i < 3; i++)
    {
        std::smatch m;
        // The captured group is the number in the first cell of the row whose name cell is ti.
        std::regex row("<tr><td>([0-9]+)</td><td>t" + std::to_string(i) + "</td>");
        ASSERT_TRUE(std::regex_search(html, m, row)) << html;
        posOf[i] = std::stoi(m[1]);
    }
    // Pairs (position, level); a position past the table and a trailing odd byte are ignored.
    uint8_t payload[] = {static_cast<uint8_t>(posOf[0]), 7, static_cast<uint8_t>(posOf[2]), 6, 250, 1, 0};
    // The seven bytes make three pairs plus one. posOf[0]→7 and posOf[2]→6 apply. Position 250
    // lies past the three-row table, and the final 0 has no partner, so both are ignored and t1
    // keeps 3.
    CLogger::GetLogger().SetLogLevel(payload, sizeof(payload));
    EXPECT_EQ(7, levels[0].load());
    EXPECT_EQ(3, levels[1].load());
    EXPECT_EQ(6, levels[2].load());
    // release is set only after the levels are checked, and each thread cancels its registration
    // before it is joined.
    release = true;
    for (auto& t : threads) t.join();
}

// A thread registered with the logger under a label for as long as it lives.
class CRegisteredThread
{
public:
    // A thread that holds a registration under label at a given level until the object is
    // destroyed.
    CRegisteredThread(const char* label, int level) : m_Level(level)
    {
        // The lambda reads m_Level through this. The destructor body joins the thread before any
        // member is destroyed, so the thread never outlives m_Level.
        m_Thread = std::thread([this, label] {
            CLogger::GetLogger().SetLogConfigForThread(label, &m_Level);
            m_bReady = true;
            while (!m_bRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            CLogger::GetLogger().CancelLogIdForThread();
        });
        // The constructor waits for m_bReady, so the registration is in place when callers read
        // the page.
        VelmorTest::WaitFor([&] { return m_bReady.load(); });
    }
    ~CRegisteredThread()
    {
        // Setting the release flag lets the thread cancel its registration before the join below.
        m_bRelease = true;
        m_Thread.join();
    }

private:
    // The level variable whose address is handed to the logger.
    std::atomic<int> m_Level;
    std::atomic<bool> m_bReady{false}, m_bRelease{false};
    std::thread m_Thread;
};

// The page is built while the registered thread is still alive inside the inner scope. The return
// value is checked against the page length.
TEST(Logger, ControlPageListsEveryThreadWithItsSelectedLevel)
{
    std::string html;
    int n = 0;
    {
        CRegisteredThread registered("pageThread", 5);
        // n is the length of the generated page, as the check below expects.
        n = CLogger::GetLogger().iGetLogConfigHtml(html, "/cgi/log");
    }
    EXPECT_EQ(static_cast<int>(html.size()), n);
    // The page starts with a fixed header and the number of sources.
    EXPECT_EQ(0u, html.find("<!DOCTYPE html><html><head><title>Log ctrl</title></head><body>\n<h2>Log control : "
                            "libVelmor</h2>\nNumber of sources: "));
    // The form submits to the address passed in as the second argument.
    EXPECT_NE(std::string::npos, html.find("<form name=\"logform\" method=\"get\" action=\"/cgi/log\">\n"
                                           "<table border=\"1\">\n<tr><th>Id</th><th>Name</th><th>Min Level</th></tr>\n"));
    std::smatch m;
    // Group 1 is the row's Id and group 2 the number in the select name min_<id>. The two must
    // match, so a submitted field names the row's position.
    ASSERT_TRUE(std::regex_search(html, m, std::regex("<tr><td>([0-9]+)</td><td>pageThread</td><td><select name=min_([0-9]+)>")));
    EXPECT_EQ(m[1], m[2]);
    // Among the options, the one equal to the thread's level of 5 carries "selected".
    EXPECT_NE(std::string::npos,
              html.find("<option value=\"4\">4-warning</option><option value=\"5\" selected>5-notice</option>"
                        "<option value=\"6\">6-info</option><option value=\"7\">7-debug</option></select></td>\t\n"));
    // The page ends with the table close, the Apply button and the body and html close tags, with
    // nothing after them.
    EXPECT_EQ(html.size() - strlen("</table>\n<input type=\"submit\" value=\"Apply\">\n</body></html>\n"),
              html.rfind("</table>"));
}

// The submit address comes from the peer and the labels from the program:
// neither can add markup to the page.
TEST(Logger, ControlPageEscapesTheAddressAndTheLabels)
{
    std::string html;
    {
        // The label holds markup and a bare ampersand, and it must appear as text in its cell.
        CRegisteredThread registered("<b>bold</b>&", 3);
        // The address holds double quotes, angle brackets and single quotes. In the action
        // attribute these become &quot;, &gt;, &lt; and &#39;.
        CLogger::GetLogger().iGetLogConfigHtml(html, "/x\"><script>alert('1')</script><a href=\"");
    }
    EXPECT_EQ(std::string::npos, html.find("<script>"));
    EXPECT_EQ(std::string::npos, html.find("<b>"));
    EXPECT_NE(std::string::npos,
              html.find("action=\"/x&quot;&gt;&lt;script&gt;alert(&#39;1&#39;)&lt;/script&gt;&lt;a href=&quot;\">"));
    EXPECT_NE(std::string::npos, html.find("<td>&lt;b&gt;bold&lt;/b&gt;&amp;</td>"));
}

// A 3000-byte dump is cut to 2047 bytes, written as lowercase hex with no separators after "frame
// 3000:". The header keeps the full length.
TEST(Logger, HexDumpShowsAtMost2047Bytes)
{
    VelmorTest::LogCapture capture;
    std::vector<uint8_t> data(3000, 0xAB);
    // A distinct first byte shows that the dump starts at byte 0 of the buffer.
    data[0] = 0x01;
    // Level 7 lets both dump lines through, as the checks expect.
    std::atomic<int> level{7};
    OnThread([&] {
        CLogger::GetLogger().SetLogConfigForThread("hex", &level);
        VLOG_HEX("frame", data.data(), 3000);
        VLOG_HEX("small", data.data(), 3);
        CLogger::GetLogger().CancelLogIdForThread();
    });
    std::string text = capture.Text();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("frame 3000:([0-9a-f]+)")));
    // 2047 bytes at two hex digits each give 4094 characters.
    EXPECT_EQ(2047u * 2, m[1].length());
    EXPECT_EQ("01abab", std::string(m[1]).substr(0, 6));
    // A short buffer is dumped whole: 01 ab ab gives "01abab", then the line ends.
    EXPECT_NE(std::string::npos, text.find("small 3:01abab\n"));
}

// iSetLogLevel reads the parameter "log_level_" plus the thread's label into the registered
// variable. iGetLogLevel writes the current value back into the configuration.
TEST(Logger, LevelsComeFromAndGoToTheConfiguration)
{
    VelmorTest::TempDir dir;
    CFileConfig config;
    config.SetFilename(dir / "app.conf");
    std::atomic<int> level{3};
    OnThread([&] {
        CLogger::GetLogger().SetLogConfigForThread("cfgThread", &level);
        config.SetParameterNoSave("log_level_cfgThread", 6);
        // The configured 6 replaces the initial 3 in the thread's variable.
        CLogger::GetLogger().iSetLogLevel(&config);
        EXPECT_EQ(6, level.load());
        level = 2;
        // The 2 stored directly in level is what ends up in the configuration.
        CLogger::GetLogger().iGetLogLevel(&config);
        EXPECT_EQ(2, config.iGetParameter("log_level_cfgThread", 3));
        CLogger::GetLogger().CancelLogIdForThread();
    });
}

// The trace object writes an entering line when it is built and a leaving line when it goes out of
// scope at the end of the lambda, in that order.
TEST(Logger, FunctionCallLoggerTracesEntryAndExit)
{
    VelmorTest::LogCapture capture;
    // Level 3 passes the default filter of an unregistered thread, as in the first test.
    OnThread([] { CFunctionCallLogger trace(3, __FILE__, __LINE__, "fname", "DoWork"); });
    std::string text = capture.Text();
    size_t entering = text.find("Entering DoWork()...");
    size_t leaving = text.find("Leaving DoWork()...");
    ASSERT_NE(std::string::npos, entering);
    ASSERT_NE(std::string::npos, leaving);
    EXPECT_LT(entering, leaving);
}

} // namespace
