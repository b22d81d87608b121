// Smart charging over in-process charge points (their commands recorded,
// their measures scripted): one cycle's increase and decrease phases, the
// rotation of the first pick over cycles, a unit paused and restarted, the
// periodic thread, and a cycle whose silent units must not hold the list.
#include "SmartChargingTestSupport.h"
#include "ChargePointTestSupport.h"
#include "TestUtils.h"

#include "chargepoints/CThreadSmartCharging.h"
#include "database/CDMDataBase.h"

#include <libVelmor/CClock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace ZoltTest;

namespace
{

// One unit of a case: its state before the cycle and what the cycle must do
// to it.
struct UnitCase
{
    const char* szStatus;
    int iMain; // configMainPower: 1..3 single phase, 0 three-phase
    int cmd;
    int IL[3];      // measured currents (also what it answers when asked)
    long lLastAgoS; // seconds since its last command
    std::vector<CSentCmd> sent;
    int cmdAfter;
};

struct CycleCase
{
    const char* szName;
    const char* szMeter;
    bool bStaleReading;
    int limit[3];        // off-peak, peak and breaker maxima of each phase
    int recovery[3];     // maxima when the reading is stale
    int consumed[3];     // the building's consumption from the meter
    bool bChangePending; // a unit's charging state changed since the last cycle
    int iPosition;
    std::vector<UnitCase> units;
    int iPositionAfter;
};

} // namespace

// Min 8 A, start 14 A, stop 6 A, reserve 1 A (the defaults).
TEST(SmartChargingCycle, IncreaseAndDecreasePhases)
{
    const CycleCase cases[] = {
        {"no meter: every unit 32 A on three phases, whatever its state",
         "None",
         false,
         {20, 20, 20},
         {20, 20, 20},
         {0, 0, 0},
         false,
         0,
         {{"Charging", 0, 10, {10, 10, 10}, 5000, {{32, 3}}, 32},
          {"Available", 0, 14, {0, 0, 0}, 5000, {{32, 3}}, 32},
          {"SuspendedEV", 0, 0, {0, 0, 0}, 100, {{32, 3}}, 32}},
         0},
        {"2 A left on every phase: nothing is commanded",
         "intern",
         false,
         {33, 33, 33},
         {33, 33, 33},
         {0, 0, 0},
         false,
         0,
         {{"Charging", 0, 15, {15, 15, 15}, 5000, {}, 15}, {"Charging", 0, 15, {15, 15, 15}, 5000, {}, 15}},
         0},
        {"3 A on one phase are worth sharing",
         "intern",
         false,
         {34, 33, 33},
         {34, 33, 33},
         {0, 0, 0},
         false,
         0,
         {{"Charging", 0, 15, {15, 15, 15}, 5000, {{16, 3}}, 16},
          {"Charging", 0, 15, {15, 15, 15}, 5000, {{16, 3}}, 16}},
         1},
        // Left after the measures: 14, 20, 20; visited from the second unit.
        {"increase: each unit once from the rotating position, the budget shrinking on the way",
         "intern",
         false,
         {40, 56, 46},
         {40, 56, 46},
         {0, 0, 0},
         false,
         1,
         {// visited last: phase 1 is used up, two phases in use: unchanged
          {"Charging", 0, 16, {15, 15, 15}, 5000, {{16, 3}}, 16},
          // paused 10 minutes ago: left alone
          {"SuspendedEVSE", 0, 0, {0, 0, 0}, 600, {}, 0},
          // paused 1000 s ago, measures nothing: the start current at once
          {"SuspendedEVSE", 0, 0, {0, 0, 0}, 1000, {{14, 3}}, 14},
          // no vehicle: the start current, no budget taken
          {"Available", 0, 20, {0, 0, 0}, 5000, {{14, 3}}, 14},
          // single phase on L2: one more ampere
          {"Charging", 2, 10, {0, 10, 0}, 5000, {{11, 1}}, 11},
          // draws 10 A of the 20 offered: the offer is repeated
          {"Charging", 0, 20, {10, 10, 10}, 5000, {{20, 3}}, 20}},
         2},
        {"a unit that starts charging caps every unit at the start current",
         "intern",
         false,
         {60, 60, 60},
         {60, 60, 60},
         {0, 0, 0},
         true,
         0,
         {{"Charging", 0, 20, {20, 20, 20}, 5000, {{14, 3}}, 14},
          {"Charging", 0, 16, {16, 16, 16}, 5000, {{14, 3}}, 14}},
         1},
        // 2 A over on every phase, from the third unit on.
        {"decrease: one ampere from each unit in turn until the budget holds",
         "intern",
         false,
         {47, 47, 47},
         {47, 47, 47},
         {0, 0, 0},
         false,
         2,
         {{"Charging", 0, 16, {16, 16, 16}, 5000, {{15, 3}}, 15},
          {"Charging", 0, 16, {16, 16, 16}, 5000, {}, 16},
          {"Charging", 0, 16, {16, 16, 16}, 5000, {{15, 3}}, 15}},
         1},
        {"decrease: a unit without a vehicle goes to the minimum, a paused one keeps its command",
         "intern",
         false,
         {10, 10, 10},
         {10, 10, 10},
         {0, 0, 0},
         false,
         0,
         {{"Available", 0, 14, {0, 0, 0}, 5000, {{8, 3}}, 8},
          {"SuspendedEV", 0, 0, {0, 0, 0}, 5000, {}, 0},
          {"Charging", 0, 10, {10, 10, 10}, 5000, {{9, 3}}, 9}},
         0},
        // 3 A over; both units are at the stop current, below the minimum.
        {"an excess the minimum cannot absorb pauses a unit at the stop current",
         "intern",
         false,
         {10, 10, 10},
         {10, 10, 10},
         {0, 0, 0},
         false,
         0,
         {{"Charging", 0, 6, {6, 6, 6}, 5000, {{0, 3}}, 0}, {"Charging", 0, 6, {6, 6, 6}, 5000, {}, 6}},
         1},
        // The units' own measures (45 A) would be 6 A over the limit.
        {"a fresh meter reading: the building's consumption counts, not the units' measures",
         "tic",
         false,
         {40, 40, 40},
         {40, 40, 40},
         {20, 20, 20},
         false,
         0,
         {{"Charging", 0, 16, {45, 45, 45}, 5000, {{17, 3}}, 17}},
         0},
        // Recovery 15: 14 - 16 = -2, where the peak maxima and the meter's
        // consumption would leave 59 A. One unit: one ampere per pass until
        // the budget holds.
        {"a meter reading 21 s old: recovery maxima and the units' measures",
         "tic",
         true,
         {60, 60, 60},
         {15, 15, 15},
         {0, 0, 0},
         false,
         0,
         {{"Charging", 0, 16, {16, 16, 16}, 5000, {{15, 3}, {14, 3}}, 14}},
         0},
        // Recovery 0 less the reserve of 1 A: 1 A over on every phase although
        // the vehicle draws nothing yet. The unit is lowered (one ampere per
        // pass, at the minimum then at the stop floor), not left at 14 A.
        {"stale reading, recovery maxima 0: the reserve lowers a unit commanded 14 A",
         "tic",
         true,
         {60, 60, 60},
         {0, 0, 0},
         {0, 0, 0},
         false,
         0,
         {{"Charging", 0, 14, {0, 0, 0}, 5000, {{13, 3}, {12, 3}}, 12}},
         0},
    };
    for (const CycleCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CSmartSite site;
        site.sc.m_MeterInterface.SetVal(c.szMeter);
        site.SetLimits(c.limit, c.recovery);
        site.SetReading(c.consumed, c.bStaleReading ? 21 : 0);
        for (const UnitCase& u : c.units)
            site.Add(u.szStatus, u.iMain, u.cmd, u.IL, u.lLastAgoS);
        if (!c.bChangePending) site.Settle();
        site.list.m_iLastCurrentChargePointUpdated = c.iPosition;
        site.Cycle();
        for (size_t i = 0; i < c.units.size(); i++)
        {
            SCOPED_TRACE("unit " + std::to_string(i));
            EXPECT_EQ(c.units[i].sent, site.units[i]->Sent());
            EXPECT_EQ(c.units[i].cmdAfter, site.units[i]->m_iCurrentCmd.iGetVal());
        }
        EXPECT_EQ(c.iPositionAfter, site.list.m_iLastCurrentChargePointUpdated);
    }
}

// The largest reserve and the largest building consumption together: the
// budget stays far below 0 (never wraps round to a large positive one), so
// units are only ever lowered.
TEST(SmartChargingCycle, ExtremeReserveAndConsumptionNeverRaiseAUnit)
{
    const int BIG = 0x7FFFFFFF;
    const int limit[3] = {BIG, BIG, BIG};
    const int consumed[3] = {BIG, BIG, BIG};
    for (bool bStale : {false, true})
    {
        SCOPED_TRACE(bStale ? "stale reading: the units' measures" : "fresh reading: the building's");
        CSmartSite site;
        site.sc.m_MeterInterface.SetVal("tic");
        site.sc.m_CurrentReserved.SetVal(static_cast<unsigned>(BIG));
        site.SetLimits(limit, limit);
        site.SetReading(consumed, bStale ? 21 : 0);
        CTestChargePoint& a = site.Add("Charging", 0, 14, std::array<int, 3>{BIG, BIG, BIG}.data(), 5000);
        CTestChargePoint& b = site.Add("Charging", 0, 20, std::array<int, 3>{BIG, BIG, BIG}.data(), 5000);
        site.Settle();
        site.Cycle();
        EXPECT_LT(a.m_iCurrentCmd.iGetVal(), 14);
        EXPECT_LT(b.m_iCurrentCmd.iGetVal(), 20);
        for (const CSentCmd& c : a.Sent()) EXPECT_LT(c.iCurrent, 14);
    }
}

// Three single-phase units on L1 with 1 A left there: the unit visited first
// gets it, and that is the next unit at each cycle.
TEST(SmartChargingCycle, TheFirstPickGoesRound)
{
    CSmartSite site;
    const int limit[3] = {32, 32, 32}; // 31 less the 30 A drawn: 1 A on L1
    site.SetLimits(limit, limit);
    for (int i = 0; i < 3; i++)
        site.Add("Charging", 1, 10, std::array<int, 3>{10, 0, 0}.data(), 5000);
    site.Settle();
    const int expected[4][3] = {{11, 10, 10}, {11, 11, 10}, {11, 11, 11}, {12, 11, 11}};
    for (const auto& cmds : expected)
    {
        site.Clear();
        site.Cycle();
        for (int i = 0; i < 3; i++)
        {
            EXPECT_EQ(cmds[i], site.units[i]->m_iCurrentCmd.iGetVal()) << "unit " << i;
            // Every unit hears its command once per cycle.
            EXPECT_EQ((std::vector<CSentCmd>{{cmds[i], 1}}), site.units[i]->Sent()) << "unit " << i;
        }
    }
}

// A unit at the stop current is paused by an excess; it is not offered
// current again until 900 s after that command, and then gets the start
// current at once.
TEST(SmartChargingCycle, APausedUnitRestartsAfterItsPause)
{
    CSmartSite site;
    const int limit[3] = {10, 10, 10};
    site.SetLimits(limit, limit);
    CTestChargePoint& unit = site.Add("Charging", 0, 6, std::array<int, 3>{12, 12, 12}.data(), 5000);
    site.Settle();
    site.Cycle();
    ASSERT_EQ((std::vector<CSentCmd>{{0, 3}}), unit.Sent());
    // Paused: the vehicle draws nothing, the whole budget is free.
    unit.m_Status.SetVal("SuspendedEVSE");
    unit.SetDraw(0, 0, 0);
    site.Settle();
    CNowOffset later;
    for (long lAfterS : {10L, 600L, 899L})
    {
        later.Set(lAfterS);
        site.Clear();
        site.Cycle();
        EXPECT_TRUE(unit.Sent().empty()) << lAfterS << " s after the pause";
        EXPECT_EQ(0, unit.m_iCurrentCmd.iGetVal());
    }
    later.Set(901);
    site.Clear();
    site.Cycle();
    EXPECT_EQ((std::vector<CSentCmd>{{14, 3}}), unit.Sent());
}

// The thread runs a cycle every period (scaled) and a stop ends its wait at
// once, however long the period.
TEST(SmartChargingThread, CyclesEveryPeriodAndStopsAtOnce)
{
    VelmorTest::SandboxRoot root; // durations 100 times faster
    CDMDataBase db(nullptr, "db", 64);
    CDMSmartCharging& sc = db.m_DMConfig.m_DMSmartCharging;
    DATA_MODEL::CDMListChargePoint& list = db.m_DMConfig.m_DMListChargePoint;
    sc.m_iDelay_ms = 1000;
    CTestChargePoint* pUnit = new CTestChargePoint(&list, "cp");
    pUnit->m_Status.SetVal("Available");
    list.iAdd(pUnit, true);
    CThreadSmartCharging thread(nullptr, "threadSmartCharging", &db);
    ASSERT_EQ(0, thread.iCreateThread(true, 5000));
    // An idle unit is offered the start current at each cycle.
    EXPECT_TRUE(bWaitUntil([&] { return pUnit->Sent().size() >= 3; }, 10000));
    EXPECT_GE(thread.lGetCycles(), 3);
    sc.m_iDelay_ms = 3600000;
    const long lCycles = thread.lGetCycles();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(thread.lGetCycles(), lCycles + 1);
    // The stop ends the hour's wait: the thread is not left to the stop's
    // join time-out.
    EXPECT_FALSE(VelmorTest::bJoinTimedOut([&] { EXPECT_EQ(0, thread.iStop(true, false)); }));
    EXPECT_FALSE(thread.bIsRunning());
    list.Reset();
}

// 64 charging units, 32 of them silent. Every unit is asked at once and the
// answers are awaited together, without the list's lock: the cycle lasts
// about one measure time-out (not one per silent unit: 32 times as long),
// another thread gets the list's lock at any moment of it (held through the
// wait it would be kept for the whole time-out, ten times the bound), and a
// unit removed meanwhile is not touched again.
TEST(SmartChargingCycle, SilentUnitsDoNotHoldTheList)
{
    CTimeScale scale(1); // the measure time-out lasts its 3 s
    CSmartSite site;
    const int limit[3] = {2000, 2000, 2000};
    site.SetLimits(limit, limit);
    for (int i = 0; i < 64; i++)
    {
        CTestChargePoint& unit = site.Add("Charging", 0, 10, std::array<int, 3>{10, 10, 10}.data(), 5000);
        unit.SetDraw(9, 9, 9);
        if (i % 2 == 1) unit.m_eMeasure = CTestChargePoint::SILENT;
    }
    site.Settle();
    CTestChargePoint* pGone = site.units[11];
    CTestChargePoint* pLast = site.units[63];
    std::atomic<bool> bCycleOver{false};
    std::atomic<long> lLongestWaitUs{0};
    std::atomic<bool> bRemoved{false};
    std::thread other(
        [&]
        {
            // Waits until the cycle has asked every unit, then takes the
            // list's lock again and again, as the HTTP interface or a
            // link's event would, and removes a silent unit once.
            bWaitUntil([&] { return pLast->m_iAsked.load() > 0; }, 30000);
            while (!bCycleOver)
            {
                const auto t0 = std::chrono::steady_clock::now();
                {
                    Velmor::CRecursiveLockGuard lock(site.list.GetLock());
                    if (!bRemoved)
                    {
                        site.list.iRemove(pGone);
                        bRemoved = true;
                    }
                }
                long lUs = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - t0)
                                                 .count());
                if (lUs > lLongestWaitUs) lLongestWaitUs = lUs;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    const auto t0 = std::chrono::steady_clock::now();
    site.list.UpdateConsumedCurrent();
    const long lCycleMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    bCycleOver = true;
    other.join();
    EXPECT_TRUE(bRemoved);
    // One wait of 3 s for all of them; unit after unit it would have been
    // 32 x 3 s.
    EXPECT_GE(lCycleMs, 2900);
    EXPECT_LT(lCycleMs, 9000);
    EXPECT_LT(lLongestWaitUs.load(), 300000) << "the list's lock was held through the wait";
    for (CTestChargePoint* p : site.units)
    {
        if (p == pGone) continue;
        const int expected = p->m_eMeasure == CTestChargePoint::SILENT ? 10 : 9;
        EXPECT_EQ(expected, p->m_iCurrentL1.iGetVal());
    }
    site.units.erase(std::find(site.units.begin(), site.units.end(), pGone));
}

namespace
{

// A vehicle on a unit: it draws what it is offered up to its demand on the
// unit's phases, and is suspended (draws nothing) below 6 A.
struct CVehicle
{
    long lArriveS;
    long lLeaveS;
    int iDemand;
};

} // namespace

// A site of 6 three-phase units limited to 30 A per phase (reserve 1 A),
// whose vehicles (32 A each) arrive one every 2 minutes and one leaves after
// 40 minutes; an hour of 6-second cycles, the time moved by the cycle. The
// sum drawn on a phase exceeds the limit only in the cycles right after a
// change (an arrival, a departure, a paused unit restarting), paused units
// restart no sooner than 900 s after their pause, and every vehicle charges.
TEST(SmartChargingSite, AnHourOfSixVehiclesOnAThirtyAmpereSite)
{
    const int LIMIT = 30, PERIOD_S = 6, HOUR_S = 3600;
    const CVehicle vehicles[6] = {{0, HOUR_S, 32},   {120, HOUR_S, 32}, {240, HOUR_S, 32},
                                  {360, HOUR_S, 32}, {480, 2400, 32},   {600, HOUR_S, 32}};
    CSmartSite site;
    const int limit[3] = {LIMIT, LIMIT, LIMIT};
    site.SetLimits(limit, limit);
    const int none[3] = {0, 0, 0};
    for (int i = 0; i < 6; i++)
        site.Add("Available", 0, 14, none, 5000);
    CNowOffset clock;
    std::vector<int> draw(6, 0);
    std::vector<long> pausedAt(6, -1), chargedS(6, 0);
    long lLastChangeS = -1000000;
    int iLargestOvershoot = 0, iLongestOvershootCycles = 0, iOvershootCycles = 0, iLateOvershoots = 0;
    long lWorstConvergeS = 0, lConvergeFrom = -1;
    int iRestarts = 0;
    long lShortestPauseS = HOUR_S;
    for (long t = 0; t <= HOUR_S; t += PERIOD_S)
    {
        clock.Set(t);
        // The vehicles come and go, and draw what their unit offers.
        for (int i = 0; i < 6; i++)
        {
            CTestChargePoint& u = *site.units[static_cast<size_t>(i)];
            const bool bPlugged = t >= vehicles[i].lArriveS && t < vehicles[i].lLeaveS;
            const int cmd = u.m_iCurrentCmd.iGetVal();
            std::string szStatus = !bPlugged ? "Available" : cmd >= 6 ? "Charging" : "SuspendedEVSE";
            if (szStatus != u.m_Status.szGetVal())
            {
                lLastChangeS = t;
                if (lConvergeFrom < 0) lConvergeFrom = t;
                if (szStatus == "Charging" && pausedAt[static_cast<size_t>(i)] >= 0)
                {
                    iRestarts++;
                    lShortestPauseS = std::min(lShortestPauseS, t - pausedAt[static_cast<size_t>(i)]);
                    pausedAt[static_cast<size_t>(i)] = -1;
                }
                if (szStatus == "SuspendedEVSE") pausedAt[static_cast<size_t>(i)] = t;
                u.m_Status.SetVal(szStatus);
            }
            draw[static_cast<size_t>(i)] = szStatus == "Charging" ? std::min(vehicles[i].iDemand, cmd) : 0;
            u.SetDraw(draw[static_cast<size_t>(i)], draw[static_cast<size_t>(i)],
                      draw[static_cast<size_t>(i)]);
            if (draw[static_cast<size_t>(i)] > 0) chargedS[static_cast<size_t>(i)] += PERIOD_S;
        }
        // What the site draws until the cycle's commands take effect.
        int iSum = 0;
        for (int d : draw)
            iSum += d;
        const int iOver = iSum - LIMIT;
        if (iOver > 0)
        {
            iOvershootCycles++;
            iLargestOvershoot = std::max(iLargestOvershoot, iOver);
            iLongestOvershootCycles = std::max(iLongestOvershootCycles, iOvershootCycles);
            // Right after a change the new draw is not known yet; two
            // cycles later it must be absorbed.
            if (t - lLastChangeS > 2 * PERIOD_S) iLateOvershoots++;
        }
        else
        {
            iOvershootCycles = 0;
            if (lConvergeFrom >= 0)
            {
                lWorstConvergeS = std::max(lWorstConvergeS, t - lConvergeFrom);
                lConvergeFrom = -1;
            }
        }
        site.Cycle();
    }
    EXPECT_EQ(0, iLateOvershoots) << "the site stayed over its limit after the cycles that follow a change";
    EXPECT_LE(iLongestOvershootCycles, 2);
    EXPECT_GT(iRestarts, 0) << "no unit was paused and restarted: the site does not exercise the pause";
    EXPECT_GE(lShortestPauseS, 900);
    for (int i = 0; i < 6; i++)
        EXPECT_GT(chargedS[static_cast<size_t>(i)], 0) << "vehicle " << i << " never charged";
    printf(
        "[ figures  ] 6 vehicles of 32 A on 30 A per phase, an hour of 6 s cycles: largest overshoot %d A, "
        "longest overshoot %d cycle(s), worst time back within the limit %ld s, %d restart(s), shortest "
        "pause %ld s, charging time per vehicle (s):",
        iLargestOvershoot, iLongestOvershootCycles, lWorstConvergeS, iRestarts, lShortestPauseS);
    for (long s : chargedS)
        printf(" %ld", s);
    printf("\n");
}

// The measures over real links: every charging unit is asked at once, the
// answers come back through each link's own handler, a unit that does not
// answer keeps its last measure and its connection, and the wait is one
// measure time-out for all of them.
TEST(SmartChargingCycle, MeasuresComeBackThroughTheLinks)
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root; // the 3 s wait lasts 30 ms
    CShellStubRecorder shell;
    CRecordingUnit units[4];
    DATA_MODEL::CDMListChargePoint list(nullptr, "listChargePoint", 65535);
    std::vector<CDMConfigChargePoint*> records;
    for (int i = 0; i < 4; i++)
    {
        CDMConfigChargePoint* p = list.pNewObject();
        p->m_SerialNumber.SetVal("SN-MEASURE-" + std::to_string(i));
        p->m_Status.SetVal(i == 2 ? "Available" : "Charging");
        p->m_iCurrentL1.SetVal(5);
        list.iAdd(p, true);
        records.push_back(p);
        ASSERT_TRUE(bConnectLink(p->m_WebSocketClient.GetLink(), units[i]));
        units[i].SetMeasure(10 + i, 20 + i, 30 + i);
    }
    units[3].Mute(EVT_CHARGEPOINT_MeasureMID);
    const auto t0 = std::chrono::steady_clock::now();
    list.UpdateConsumedCurrent();
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(10, records[0]->m_iCurrentL1.iGetVal());
    EXPECT_EQ(21, records[1]->m_iCurrentL2.iGetVal());
    EXPECT_EQ(5, records[2]->m_iCurrentL1.iGetVal()) << "a unit that is not charging is not asked";
    EXPECT_TRUE(units[2].Frames(EVT_CHARGEPOINT_MeasureMID).empty());
    EXPECT_EQ(5, records[3]->m_iCurrentL1.iGetVal()) << "a silent unit keeps its last measure";
    EXPECT_EQ(1u, units[3].Frames(EVT_CHARGEPOINT_MeasureMID).size());
    EXPECT_TRUE(records[3]->m_WebSocketClient.GetLink().bGetConnected());
    EXPECT_GE(elapsed, std::chrono::milliseconds(29));
    list.Reset();
}
