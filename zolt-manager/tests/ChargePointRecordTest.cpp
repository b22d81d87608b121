// The run-time side of a charge point record: current-command steps, energy
// history and event journal, the unit's files and commands, the
// configuration-key push.
#include "ChargePointTestSupport.h"

#include <libDataModel/CChangeConfigurationRequest.h>
#include <libDataModel/CCmdCurrentMax.h>
#include <libDataModel/CDMPowerValue.h>
#include <libDataModel/CGetConfigurationRequest.h>
#include <libDataModel/CGetConfigurationResponse.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/JsonHelpers.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace ZoltTest;

namespace
{

// Selects which of the three current-command methods a case calls.
enum Op
{
    INCR,
    DECR,
    INIT,
};

// What a step sent: the current and the number of phases; current -1 when
// nothing was sent.
struct Sent
{
    // Set to -1 in a case's expectation when the step must send no frame.
    int iCurrent;
    int iPhases;
};

// Decodes every CurrentMax frame the fake unit has seen since its last Clear. A frame that fails
// to decode is skipped, so it shows as missing rather than as a wrong value.
std::vector<Sent> SentSince(CLinkedChargePoint& site)
{
    std::vector<Sent> out;
    for (const CFrameSeen& f : site.unit.Frames(CMD_CHARGEPOINT_CurrentMax))
    {
        DATA_MODEL::CCmdCurrentMax cmd(nullptr, "c");
        if (f.iRead(cmd) == 0) out.push_back({cmd.m_CmdCurrentMax.iGetVal(), cmd.m_CmdPhaseNbr.iGetVal()});
    }
    return out;
}

} // namespace

TEST(ChargePointRecord, CurrentCommandSteps)
{
    // Min 6 A, Max 32 A, start 10 A, stop 6 A.
    const int MIN = 6, MAX = 32, START = 10, STOP = 6;
    // Describes one call together with the record state before it and the expected state after it.
    struct Case
    {
        const char* szName;
        Op op;
        const char* szStatus;
        // 0 means three phases. 1 to 3 select the single phase that is charged; the cases debit or
        // credit that phase's budget, e.g. 2 moves L2 from 5 to 4.
        int iMain; // configMainPower
        int cmd;
        // The current measured on each phase.
        int IL[3];
        // The per-phase budgets, passed by reference. The methods debit them when raising the
        // command and credit them when lowering it.
        int L[3];
        long lLastAgoS; // device seconds since the last command
        int iRet;
        // The command held by the record after the call, whether or not it was sent.
        int cmdAfter;
        int LAfter[3];
        Sent sent; // {-1, 0}: nothing sent
        // Whether the call rewrote the time of the last command.
        bool bStamped;
    };
    // Cases traced through INCR. A pause resumes at START only after enough time: 600 s stays
    // paused, 1200 s restarts. A phase raises by one ampere only if it is drawing near the command
    // and has budget. A command above MAX is capped to 32. A vehicle drawing 4 A below the command
    // gets the same value resent with return -1. With nothing measured, the command is raised to 9
    // A and held there. Below STOP, the command restarts at START and debits 10 from each phase.
    const Case cases[] = {
        {"paused 10 minutes ago: stays paused",
         INCR,
         "SuspendedEVSE",
         0,
         0,
         {0, 0, 0},
         {20, 20, 20},
         600,
         0,
         0,
         {20, 20, 20},
         {-1, 0},
         false},
        {"paused 20 minutes ago: starts again",
         INCR,
         "SuspendedEVSE",
         0,
         0,
         {0, 0, 0},
         {20, 20, 20},
         1200,
         0,
         START,
         {10, 10, 10},
         {START, 3},
         true},
        {"neither charging nor paused: start value",
         INCR,
         "Available",
         0,
         20,
         {0, 0, 0},
         {20, 20, 20},
         5000,
         0,
         START,
         {20, 20, 20},
         {START, 3},
         false},
        {"single phase: one more ampere",
         INCR,
         "Charging",
         2,
         12,
         {0, 11, 0},
         {5, 5, 5},
         5000,
         0,
         13,
         {5, 4, 5},
         {13, 1},
         true},
        {"single phase at the maximum",
         INCR,
         "Charging",
         1,
         34,
         {33, 0, 0},
         {5, 5, 5},
         5000,
         -1,
         MAX,
         {5, 5, 5},
         {MAX, 1},
         true},
        {"single phase, vehicle draws 4 A less",
         INCR,
         "Charging",
         3,
         16,
         {0, 0, 12},
         {5, 5, 5},
         5000,
         -1,
         16,
         {5, 5, 5},
         {16, 1},
         true},
        {"single phase without budget",
         INCR,
         "Charging",
         1,
         12,
         {11, 0, 0},
         {0, 5, 5},
         5000,
         -1,
         12,
         {0, 5, 5},
         {12, 1},
         true},
        {"single phase from a pause",
         INCR,
         "SuspendedEV",
         1,
         0,
         {0, 0, 0},
         {20, 20, 20},
         5000,
         0,
         START,
         {10, 20, 20},
         {START, 1},
         true},
        {"three phases at the maximum without budget",
         INCR,
         "Charging",
         0,
         32,
         {30, 30, 30},
         {0, 0, 0},
         5000,
         -1,
         32,
         {0, 0, 0},
         {-1, 0},
         false},
        {"three phases at the maximum",
         INCR,
         "Charging",
         0,
         33,
         {30, 30, 30},
         {3, 3, 3},
         5000,
         -1,
         MAX,
         {3, 3, 3},
         {MAX, 3},
         true},
        {"vehicle draws 4 A less on every phase",
         INCR,
         "Charging",
         0,
         16,
         {12, 11, 10},
         {5, 5, 5},
         5000,
         -1,
         16,
         {5, 5, 5},
         {16, 3},
         true},
        {"nothing measured, below 9 A: raised",
         INCR,
         "Charging",
         0,
         8,
         {0, 0, 0},
         {5, 5, 5},
         5000,
         0,
         9,
         {4, 4, 4},
         {9, 3},
         true},
        {"nothing measured, at 9 A: kept",
         INCR,
         "Charging",
         0,
         9,
         {0, 0, 0},
         {5, 5, 5},
         5000,
         -1,
         9,
         {5, 5, 5},
         {9, 3},
         true},
        {"exactly two phases drawing: kept",
         INCR,
         "Charging",
         0,
         14,
         {15, 15, 0},
         {5, 5, 5},
         5000,
         0,
         14,
         {5, 5, 5},
         {14, 3},
         true},
        {"a phase without budget is not in use",
         INCR,
         "Charging",
         0,
         14,
         {15, 15, 15},
         {5, 0, 5},
         5000,
         0,
         14,
         {5, 0, 5},
         {14, 3},
         true},
        {"one phase drawing",
         INCR,
         "Charging",
         0,
         14,
         {15, 1, 0},
         {5, 5, 5},
         5000,
         0,
         15,
         {4, 5, 5},
         {15, 3},
         true},
        {"three phases drawing",
         INCR,
         "Charging",
         0,
         14,
         {15, 15, 15},
         {5, 5, 5},
         5000,
         0,
         15,
         {4, 4, 4},
         {15, 3},
         true},
        {"three phases below the stop value",
         INCR,
         "Charging",
         0,
         4,
         {3, 3, 3},
         {20, 20, 20},
         5000,
         0,
         START,
         {10, 10, 10},
         {START, 3},
         true},
        {"budget left: nothing to take back",
         DECR,
         "Charging",
         0,
         16,
         {10, 10, 10},
         {0, 1, 0},
         5000,
         -1,
         16,
         {0, 1, 0},
         {-1, 0},
         false},
        {"above the maximum: capped, then lowered",
         DECR,
         "Charging",
         0,
         40,
         {10, 0, 10},
         {-3, -3, 0},
         5000,
         0,
         31,
         {-2, -3, 0},
         {31, 3},
         true},
        {"at the stop value: pause, stop value back",
         DECR,
         "Charging",
         0,
         STOP,
         {6, 6, 0},
         {-5, -5, 0},
         5000,
         0,
         0,
         {1, 1, 0},
         {0, 3},
         true},
        {"at the stop value, nothing to credit",
         DECR,
         "Charging",
         0,
         STOP,
         {0, 0, 0},
         {-5, 0, 0},
         5000,
         0,
         5,
         {-5, 0, 0},
         {5, 3},
         true},
        {"below the minimum: nothing",
         DECR,
         "Charging",
         0,
         5,
         {5, 5, 5},
         {-1, -1, -1},
         5000,
         -1,
         5,
         {-1, -1, -1},
         {-1, 0},
         false},
        {"single phase over budget",
         DECR,
         "Charging",
         1,
         10,
         {10, 0, 0},
         {-2, 5, 5},
         5000,
         0,
         9,
         {-1, 5, 5},
         {9, 1},
         true},
        {"single phase at the stop value",
         DECR,
         "Charging",
         1,
         STOP,
         {6, 0, 0},
         {-2, 5, 5},
         5000,
         0,
         0,
         {4, 5, 5},
         {0, 1},
         true},
        {"single phase within budget: as three phases",
         DECR,
         "Charging",
         1,
         10,
         {10, 0, 0},
         {0, -1, 0},
         5000,
         0,
         9,
         {0, -1, 0},
         {9, 3},
         true},
        {"neither charging nor paused: minimum",
         DECR,
         "Available",
         0,
         16,
         {0, 0, 0},
         {-5, -5, -5},
         5000,
         -1,
         MIN,
         {-5, -5, -5},
         {MIN, 3},
         false},
        {"paused: nothing",
         DECR,
         "SuspendedEV",
         0,
         16,
         {0, 0, 0},
         {-5, -5, -5},
         5000,
         -1,
         16,
         {-5, -5, -5},
         {-1, 0},
         false},
        {"initial command",
         INIT,
         "Available",
         0,
         14,
         {0, 0, 0},
         {0, 0, 0},
         5000,
         0,
         20,
         {0, 0, 0},
         {20, 3},
         true},
    };
    // One connected record serves every case, so each case sets every input the methods read.
    CLinkedChargePoint site;
    ASSERT_TRUE(site.bConnect());
    CDMConfigChargePoint& cp = site.CP();
    // lLastAgoS is in device seconds, and dividing by the clock scale turns it into clock seconds.
    // With a scale of 20, 1200 device seconds become 60 s back.
    const long lScale = static_cast<long>(Velmor::CClock::dGetScale());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Forgets the frames of earlier cases, so SentSince reports only this case's frame.
        site.unit.Clear();
        cp.m_Status.SetVal(c.szStatus);
        cp.m_ConfigMainPower.SetVal(c.iMain);
        cp.m_iCurrentCmd.SetVal(c.cmd);
        cp.m_iCurrentL1.SetVal(c.IL[0]);
        cp.m_iCurrentL2.SetVal(c.IL[1]);
        cp.m_iCurrentL3.SetVal(c.IL[2]);
        const time_t last = Velmor::CClock::tNow() - c.lLastAgoS / lScale;
        cp.m_tmLastCurrentCmdTime.SetVal(last);
        int L[3] = {c.L[0], c.L[1], c.L[2]};
        // The budgets are copied into L because the methods change them in place.
        int iRet = c.op == INCR   ? cp.iIncrCurrentCmd(L[0], L[1], L[2], MIN, MAX, START, STOP)
                   : c.op == DECR ? cp.iDecrCurrentCmd(L[0], L[1], L[2], MIN, MAX, STOP)
                                  : cp.iInitCurrentCmd(20);
        EXPECT_EQ(c.iRet, iRet);
        EXPECT_EQ(c.cmdAfter, cp.m_iCurrentCmd.iGetVal());
        EXPECT_EQ(c.LAfter[0], L[0]);
        EXPECT_EQ(c.LAfter[1], L[1]);
        EXPECT_EQ(c.LAfter[2], L[2]);
        // Compares against the exact time written before the call, so any new stamp counts, even
        // one a few seconds later.
        EXPECT_EQ(c.bStamped, cp.m_tmLastCurrentCmdTime.tmGetVal() != last);
        // Frames are read only after the sync, so the check covers what this case sent.
        ASSERT_TRUE(site.bSync());
        std::vector<Sent> sent = SentSince(site);
        // An expectation of -1 requires no frame at all. Otherwise exactly one frame must have
        // been sent, with the current and phase count given.
        if (c.sent.iCurrent < 0)
            EXPECT_TRUE(sent.empty());
        else
        {
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ(c.sent.iCurrent, sent[0].iCurrent);
            EXPECT_EQ(c.sent.iPhases, sent[0].iPhases);
        }
    }
}

TEST(ChargePointRecord, ANewHourAppendsOneEnergyRecord)
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    // History files are written beneath the sandbox root, so this directory must exist first.
    Velmor::iMakeDirectory(root.Path() + "/var/zolt/history", 0755);
    const time_t t0 = time(nullptr);
    struct tm tm0;
    gmtime_r(&t0, &tm0);
    // Starts at the beginning of an hour, so that every step is one hour.
    const long lToHour = 3600 - (tm0.tm_min * 60 + tm0.tm_sec);
    auto at = [&](int iHour) { Velmor::CClock::SetNowOffset(lToHour + iHour * 3600L + 5); };
    {
        at(0);
        CDMConfigChargePoint cp(nullptr, "cp");
        // A serial number holding "/../" checks that the history file name cannot leave its
        // directory.
        cp.m_SerialNumber.SetVal("SN/../HIST");
        // A transaction started in hour 0 and stopped in hour 1.
        cp.AddStartTransaction();
        // Values within one hour only accumulate, so no record is appended yet.
        cp.AddPowerValue(100);
        cp.AddPowerValue(20);
        EXPECT_EQ(0, cp.m_DMListPowerValueHour.iGetNbr());
        at(1);
        // The first call in a new hour appends one record. Its value includes this call: 100 + 20
        // + 30 = 150. It is stamped with the current time, and the open transaction is counted.
        cp.AddPowerValue(30);
        ASSERT_EQ(1, cp.m_DMListPowerValueHour.iGetNbr());
        DATA_MODEL::CDMPowerValue* first = cp.m_DMListPowerValueHour.pGetElementAt(0);
        EXPECT_EQ(150u, first->m_Value.iGetVal());
        EXPECT_EQ(1u, first->m_NbrTransaction.iGetVal());
        EXPECT_NEAR(static_cast<double>(Velmor::CClock::tNow()),
                    static_cast<double>(first->m_DateTime.tmGetVal()), 2);
        cp.AddStopTransaction();
        at(2);
        cp.AddPowerValue(7);
        at(3);
        cp.AddPowerValue(1);
        ASSERT_EQ(3, cp.m_DMListPowerValueHour.iGetNbr());
        EXPECT_EQ(7u, cp.m_DMListPowerValueHour.pGetElementAt(1)->m_Value.iGetVal());
        // The record appended at hour 2 still counts the transaction that stopped in hour 1.
        EXPECT_EQ(1u, cp.m_DMListPowerValueHour.pGetElementAt(1)->m_NbrTransaction.iGetVal())
            << "counted in the hour it stopped in too";
        EXPECT_EQ(0u, cp.m_DMListPowerValueHour.pGetElementAt(2)->m_NbrTransaction.iGetVal());
        // The same hour of the next day is a new hour.
        at(27);
        // Hour 27 is the same hour of the following day, but it is still a new hour and appends a
        // record. By now at least one day record exists.
        cp.AddPowerValue(2);
        EXPECT_EQ(4, cp.m_DMListPowerValueHour.iGetNbr());
        EXPECT_GE(cp.m_DMListPowerValueDay.iGetNbr(), 1);
        // 168 hours are kept: the oldest go.
        for (int h = 28; h < 28 + 170; h++)
        {
            // Records were appended at hours 1, 2, 3 and 27, then 170 more from 28 on, making 174.
            // Dropping the 6 oldest leaves hour 30 first.
            at(h);
            cp.AddPowerValue(1);
        }
        EXPECT_EQ(168, cp.m_DMListPowerValueHour.iGetNbr());
        EXPECT_NEAR(static_cast<double>(t0 + lToHour + 30 * 3600L + 5),
                    static_cast<double>(cp.m_DMListPowerValueHour.pGetElementAt(0)->m_DateTime.tmGetVal()),
                    10);
        // The file name keeps the serial number inside the directory.
        EXPECT_TRUE(Velmor::bFileExists(cp.szHistoryPath("power-hour.dat")));
        const std::string szDir = root.Path() + "/var/zolt/history/";
        std::string szPath = cp.szHistoryPath("power-hour.dat");
        // The path must start with the history directory and hold no further '/', so "SN/../HIST"
        // becomes part of a single file name.
        ASSERT_EQ(0u, szPath.find(szDir));
        EXPECT_EQ(std::string::npos, szPath.find('/', szDir.size())) << szPath;
    }
    // The offset is cleared before the second record, so it loads at the current time.
    Velmor::CClock::SetNowOffset(0);
    // A record of the same unit reads its history back.
    CDMConfigChargePoint again(nullptr, "cp");
    again.m_SerialNumber.SetVal("SN/../HIST");
    // With OCPP disabled, ConfigureConnections still loads the history files written above, both
    // hourly and daily.
    again.m_ConfigOCPP.m_Enable.SetVal(false);
    again.ConfigureConnections();
    EXPECT_EQ(168, again.m_DMListPowerValueHour.iGetNbr());
    // The hours span more than eight days, so at least 8 day records are read back.
    EXPECT_GE(again.m_DMListPowerValueDay.iGetNbr(), 8);
}

TEST(ChargePointRecord, JournalLinesAndUnreadableHistoryFiles)
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    Velmor::iMakeDirectory(root.Path() + "/var/zolt/history", 0755);
    {
        CDMConfigChargePoint cp(nullptr, "cp");
        cp.m_SerialNumber.SetVal("SN-JOURNAL");
        // A journal line begins with the first argument, then a time field ending in 'Z', then the
        // text.
        cp.AddLogEventEV(5, "Start Transaction ;Tag : T1");
        cp.AddLogEventEV(3, "second");
        ASSERT_EQ(2, cp.m_DMLogEventEV.iGetNbr());
        std::string line = cp.m_DMLogEventEV.pGetElementAt(0)->szGetVal();
        EXPECT_EQ(0u, line.find("5;20")) << line;
        EXPECT_EQ('Z', line[line.find(";Start") - 1]) << line;
        EXPECT_NE(std::string::npos, line.find(";Start Transaction ;Tag : T1")) << line;
    }
    // A damaged file leaves the list as it was; a good one is read whole.
    std::ofstream(root.Path() + "/var/zolt/history/SN-JOURNALpower-hour.dat")
        << std::string("\x05\x00garbage", 9);
    // The history file written above holds nine bytes, the explicit length keeping the embedded
    // zero byte, and it does not read as a list.
    VelmorTest::LogCapture log;
    CDMConfigChargePoint cp(nullptr, "cp");
    cp.m_SerialNumber.SetVal("SN-JOURNAL");
    cp.m_ConfigOCPP.m_Enable.SetVal(false);
    // One entry added before loading shows that a failed read leaves the list as it was.
    DATA_MODEL::CDMPowerValue* kept = cp.m_DMListPowerValueHour.pNewObject();
    kept->m_Value.SetVal(77);
    cp.m_DMListPowerValueHour.iAdd(kept);
    cp.ConfigureConnections();
    // The journal written by the first record is read back with both lines.
    EXPECT_EQ(2, cp.m_DMLogEventEV.iGetNbr());
    ASSERT_EQ(1, cp.m_DMListPowerValueHour.iGetNbr());
    EXPECT_EQ(77u, cp.m_DMListPowerValueHour.pGetElementAt(0)->m_Value.iGetVal());
    std::string text = log.Text();
    // The log line names the record and the full path of the file that failed.
    EXPECT_NE(std::string::npos, text.find("cp; echec lecture " + root.Path() +
                                           "/var/zolt/history/SN-JOURNALpower-hour.dat ;iRet = "))
        << text;
    // The day history was never written (a unit new to the site): not an
    // error, nothing at the default level.
    EXPECT_EQ(std::string::npos, text.find("power-day.dat")) << text;
}

TEST(ChargePointRecord, ConnectionsConfigureTheUnitsLogForwarding)
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    Velmor::iMakeDirectory(root.Path() + "/etc/syslog-ng.d", 0755);
    CDMConfigChargePoint cp(nullptr, "cp");
    cp.m_SerialNumber.SetVal("KLX2-0042");
    cp.m_IpV4Address.m_Address.SetVal("192.168.10.42");
    cp.m_ConfigOCPP.m_Enable.SetVal(false);
    cp.m_ConfigOCPP.m_Url.SetVal("cs.example");
    cp.m_ConfigOCPP.m_Port.SetVal(8443);
    cp.m_ConfigOCPP.m_Path.SetVal("/ocpp/KLX2-0042");
    cp.m_iCurrentCmd.SetVal(0);
    // The default port is raised only around this call, so the link takes 19999. Restoring it
    // keeps 9999 for later tests.
    CSocketClientChargePoint::m_iDefautPortTcp = 19999;
    cp.ConfigureConnections();
    CSocketClientChargePoint::m_iDefautPortTcp = 9999;
    std::string conf;
    const std::string szConf = root.Path() + "/etc/syslog-ng.d/klx2-KLX2-0042.conf";
    ASSERT_TRUE(Velmor::bReadFile(szConf, conf));
    // The forwarding file takes its name from the serial number and its address from the unit's
    // IPv4 address. Port, directory and levels are fixed.
    EXPECT_EQ(
        "log_klx2(\n\tname('klx2-KLX2-0042')\n\tip(192.168.10.42)\n\tport(8888)\n\tdir(\"/var/log/zolt\")\n\t"
        "facility(local0)\n\tmin_level(debug)\n)",
        conf);
    EXPECT_EQ("Unavailable", cp.m_Status.szGetVal());
    // Configuring resets the status to Unavailable and the current command from 0 back to 14.
    EXPECT_EQ(14, cp.m_iCurrentCmd.iGetVal());
    // The link goes to the unit's address and port, and the session goes to the OCPP URL and port.
    EXPECT_EQ("192.168.10.42", cp.m_WebSocketClient.GetLink().szGetConnexionName());
    EXPECT_EQ(19999, cp.m_WebSocketClient.GetLink().iGetNumPort());
    EXPECT_EQ("cs.example", cp.m_WebSocketClient.szGetConnexionName());
    EXPECT_EQ(8443, cp.m_WebSocketClient.iGetNumPort());
    std::vector<std::string> commands = shell.Commands();
    // A syslog reload follows the writing of the file.
    EXPECT_NE(commands.end(), std::find(commands.begin(), commands.end(), "/etc/init.d/syslog reload"));
    // OCPP disabled: only the link runs, the session says it is not usable.
    cp.CreateThread();
    // With OCPP disabled, CreateThread starts the link but not the session.
    EXPECT_TRUE(cp.m_WebSocketClient.GetLink().bIsRunning());
    EXPECT_FALSE(cp.m_WebSocketClient.bIsRunning());
    EXPECT_FALSE(cp.m_WebSocketClient.m_bOcppConnected.iGetVal());
    // Clearing first leaves StopThread's own commands as the only ones recorded: one reload after
    // the file is removed.
    shell.Clear();
    cp.StopThread();
    EXPECT_FALSE(cp.m_WebSocketClient.GetLink().bIsRunning());
    EXPECT_FALSE(Velmor::bFileExists(szConf));
    EXPECT_EQ(std::vector<std::string>{"/etc/init.d/syslog reload"}, shell.Commands());

    // Texts of the unit never reach syslog-ng's configuration unchecked.
    cp.m_SerialNumber.SetVal("x');evil(");
    // A serial number with quote and parenthesis characters still yields exactly one file, and
    // none of that text reaches it.
    cp.ConfigureConnections();
    std::vector<std::string> files;
    Velmor::iGetDirectoryList(root.Path() + "/etc/syslog-ng.d", files);
    ASSERT_EQ(1u, files.size());
    ASSERT_TRUE(Velmor::bReadFile(root.Path() + "/etc/syslog-ng.d/" + files[0], conf));
    EXPECT_EQ(std::string::npos, conf.find("');evil(")) << conf;
    // Stopping removes the previous file, so the directory listing below sees only what the next
    // configuration writes.
    cp.StopThread();
    cp.m_IpV4Address.m_Address.SetVal("1.2.3.4) evil(");
    // An address holding a parenthesis writes no forwarding file at all.
    cp.ConfigureConnections();
    files.clear();
    Velmor::iGetDirectoryList(root.Path() + "/etc/syslog-ng.d", files);
    EXPECT_TRUE(files.empty());
}

TEST(ChargePointRecord, WritesOverHttpThatMoveTheUnitRestartTheConnections)
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    CDMConfigChargePoint cp(nullptr, "cp");
    cp.m_SerialNumber.SetVal("SN-HTTP");
    cp.m_IpV4Address.m_Address.SetVal("127.0.0.1");
    cp.m_ConfigOCPP.m_Enable.SetVal(false);
    cp.ConfigureConnections();
    cp.CreateThread();
    CSocketClientChargePoint& link = cp.m_WebSocketClient.GetLink();
    // Deserialises straight into the record with m_bRoot false. The format argument decides
    // whether the write acts as a file load or as a REST stream.
    auto write = [&](int iFormat, const char* szJson)
    {
        Json::Value json;
        std::string err;
        ASSERT_TRUE(Velmor::bJsonParse(szJson, json, err)) << err;
        Velmor::CContextJson context(Velmor::ePut, "", iFormat, false, true);
        context.m_bRoot = false;
        cp.DeserializeArrayJson(context, json);
    };
    // A file-format address change is stored but leaves the running link on its old address.
    write(Velmor::SERIALIZE_JSON_FILE, R"({"ipv4Address":{"address":"127.0.0.9"}})");
    EXPECT_EQ("127.0.0.9", cp.m_IpV4Address.m_Address.szGetVal());
    EXPECT_EQ("127.0.0.1", link.szGetConnexionName()) << "a file read restarts nothing";
    // A restart reconfigures (and runs the syslog reload): none here.
    shell.Clear();
    // A stream write of fields unrelated to the connections triggers no reconfiguration, so no
    // shell command runs.
    write(Velmor::SERIALIZE_JSON_STREAM, R"({"description":"north","cmdAction":-1})");
    EXPECT_EQ("north", cp.m_Description.szGetVal());
    EXPECT_TRUE(shell.Commands().empty()) << "nothing of the connections changed";
    // A stream write of a new address stops the link and starts it again on that address, within
    // the join time limit, and runs the reload.
    EXPECT_FALSE(VelmorTest::bJoinTimedOut(
        [&] { write(Velmor::SERIALIZE_JSON_STREAM, R"({"ipv4Address":{"address":"127.0.0.10"}})"); }))
        << "stopping and starting again takes no join time-out";
    EXPECT_EQ("127.0.0.10", link.szGetConnexionName());
    EXPECT_TRUE(link.bIsRunning());
    EXPECT_FALSE(shell.Commands().empty());
    // Stopping the restarted threads must also finish within the join time limit.
    EXPECT_FALSE(VelmorTest::bJoinTimedOut([&] { cp.StopThread(); }));
}

TEST(ChargePointRecord, ConfigurationKeysArePushedOneByOne)
{
    CLinkedChargePoint site;
    ASSERT_TRUE(site.bConnect());
    CDMConfigChargePoint& cp = site.CP();
    DATA_MODEL::CGetConfigurationResponse all(nullptr, "all");
    DATA_MODEL::CGetConfigurationRequest none(nullptr, "none");
    // An empty key request returns every key. Only the writable ones are kept, in the order
    // returned.
    cp.m_ConfigOCPP.m_ConfigurationKey.GetConfiguration(none.m_Key, all.m_ConfigurationKey, all.m_UnknownKey);
    std::vector<std::string> writable;
    for (Velmor::CObjectData* p : all.m_ConfigurationKey.GetChildren())
    {
        auto* kv = dynamic_cast<DATA_MODEL::CDMKeyValue*>(p);
        if (kv && !kv->m_Readonly.iGetVal()) writable.push_back(kv->m_Key.szGetVal());
    }
    // More than five writable keys, so the one-by-one order below is meaningful.
    ASSERT_GT(writable.size(), 5u);
    cp.m_iCurrentCmd.SetVal(0);
    // A full push returns 0 and sets the current command back to 14.
    EXPECT_EQ(0, cp.iSendConfigurationKeys());
    EXPECT_EQ(14, cp.m_iCurrentCmd.iGetVal());
    std::vector<CFrameSeen> frames = site.unit.Frames(CMD_CHARGEPOINT_ChangeConfiguration);
    // One ChangeConfiguration frame per writable key, each in the same position as in the list.
    ASSERT_EQ(writable.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++)
    {
        DATA_MODEL::CChangeConfigurationRequest change(nullptr, "c");
        ASSERT_EQ(0, frames[i].iRead(change));
        EXPECT_EQ(writable[i], change.m_Key.szGetVal());
    }
    // Refused keys do not end the push; a unit that does not answer does
    // (and loses its connection).
    site.unit.Clear();
    // Answering every change with Rejected still lets the push run through all keys and return 0.
    site.unit.Answer<DATA_MODEL::CChangeConfigurationResponse>(CMD_CHARGEPOINT_ChangeConfiguration,
                                                               "Rejected");
    EXPECT_EQ(0, cp.iSendConfigurationKeys());
    EXPECT_EQ(writable.size(), site.unit.Frames(CMD_CHARGEPOINT_ChangeConfiguration).size());
    site.unit.Clear();
    // When the unit stays silent, the push stops after the first frame with -7, and the connection
    // drops on one side or the other within 3 s.
    site.unit.Mute(CMD_CHARGEPOINT_ChangeConfiguration);
    EXPECT_EQ(-7, cp.iSendConfigurationKeys());
    EXPECT_EQ(1u, site.unit.Frames(CMD_CHARGEPOINT_ChangeConfiguration).size());
    EXPECT_TRUE(bWaitUntil([&] { return !site.unit.bGetConnected() || !site.Link().bGetConnected(); }, 3000));
}
