// Discovery of the units: identification datagrams decoded into the
// discovery list (master units first, one entry per serial number, refreshed),
// a configured unit moved to the address it answers from, and untrusted
// datagrams (short, cut, undecodable, hostile addresses, a flood of made-up
// units) dropped without harm. Then the whole exchange against the unit
// simulator, inside a network namespace the test makes.
#include "ChargePointTestSupport.h"
#include "SimulatorProcess.h"

#include "chargepoints/CDMListChargePoint.h"
#include "chargepoints/CThreadDiscoveryMaster.h"
#include "database/CDMDataBase.h"

#include <libDataModel/CBootNotificationRequest.h>
#include <libDataModel/CConfigKLX2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>

using namespace ZoltTest;
using DATA_MODEL::CConfigKLX2;

namespace
{

std::string szDatagram(uint16_t iCommand, const std::string& payload, uint32_t lSizeField)
{
    Velmor::socketFrameHdr_t hdr{};
    hdr.magicNumber = Velmor::FRAME_MAGIC_NUMBER;
    hdr.command = iCommand;
    hdr.size = lSizeField;
    return std::string(reinterpret_cast<const char*>(&hdr), sizeof(hdr)) + payload;
}

std::string szIdentification(const char* szSerial, const char* szAddress, bool bMaster = false,
                             const char* szModel = "KLX2-22")
{
    CConfigKLX2 d(nullptr, "config");
    d.m_SerialNumber.SetVal(szSerial);
    d.m_IpV4Address.m_Address.SetVal(szAddress);
    d.m_Master.SetVal(bMaster);
    d.m_Model.SetVal(szModel);
    std::string payload = szEncode(d);
    return szDatagram(UDP_CHARGEPOINT_Identification, payload, static_cast<uint32_t>(payload.size()));
}

struct DiscoveryRig
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    Velmor::CObject app{nullptr, "app"};
    CDMDataBase db{&app, "db", 64};
    CThreadDiscoveryMaster discovery{nullptr, "discoveryMaster", &db};

    ~DiscoveryRig()
    {
        discovery.iStop(true, false);
        db.m_DMConfig.m_DMListChargePoint.StopThread();
    }
    int Handle(const std::string& datagram, const std::string& szSource)
    {
        return discovery.iHandleDatagram(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(),
                                         szSource);
    }
    DATA_MODEL::CDMListConfigKLX2& Listed() { return db.m_DMConfig.m_ListDiscovery; }
    // Read under the list's lock, as the discovery thread writes it.
    int Count()
    {
        Velmor::CRecursiveLockGuard lock(Listed().GetLock());
        return Listed().iGetNbr();
    }
    std::string ConfiguredAddress(const std::string& szSerial)
    {
        DATA_MODEL::CDMListChargePoint& configured = db.m_DMConfig.m_DMListChargePoint;
        Velmor::CRecursiveLockGuard lock(configured.GetLock());
        CDMConfigChargePoint* pCP = configured.pFindSerialNumber(szSerial.c_str());
        return pCP ? pCP->m_IpV4Address.m_Address.szGetVal() : "";
    }
    std::vector<std::string> Serials()
    {
        Velmor::CRecursiveLockGuard lock(Listed().GetLock());
        std::vector<std::string> out;
        for (int i = 0; i < Listed().iGetNbr(); i++)
            out.push_back(Listed().pGetElementAt(i)->m_SerialNumber.szGetVal());
        return out;
    }
};

TEST(Discovery, IdentificationsFillTheListMastersFirstOnePerSerial)
{
    DiscoveryRig rig;
    EXPECT_EQ(CThreadDiscoveryMaster::eListed,
              rig.Handle(szIdentification("SN-1", "10.0.0.11"), "10.0.0.11"));
    EXPECT_EQ(CThreadDiscoveryMaster::eListed,
              rig.Handle(szIdentification("SN-2", "10.0.0.12"), "10.0.0.12"));
    EXPECT_EQ(CThreadDiscoveryMaster::eListed,
              rig.Handle(szIdentification("SN-M", "10.0.0.13", true), "10.0.0.13"));
    EXPECT_EQ(std::vector<std::string>({"SN-M", "SN-1", "SN-2"}), rig.Serials());
    // The same unit again: refreshed in place.
    EXPECT_EQ(CThreadDiscoveryMaster::eRefreshed,
              rig.Handle(szIdentification("SN-2", "10.0.0.12", false, "KLX2-11"), "10.0.0.12"));
    EXPECT_EQ(std::vector<std::string>({"SN-M", "SN-1", "SN-2"}), rig.Serials());
    EXPECT_EQ("KLX2-11", rig.Listed().pFindSerialNumber("SN-2")->m_Model.szGetVal());
}

TEST(Discovery, UntrustedDatagramsAreDroppedWithoutHarm)
{
    DiscoveryRig rig;
    const std::string good = szIdentification("SN-1", "10.0.0.11");
    const std::string payload = good.substr(Velmor::FRAME_HEADER_SIZE);
    struct Case
    {
        const char* szWhat;
        std::string datagram;
        std::string szSource;
        int iExpected;
    } cases[] = {
        {"empty", "", "10.0.0.11", CThreadDiscoveryMaster::eNotIdentification},
        {"short", good.substr(0, 19), "10.0.0.11", CThreadDiscoveryMaster::eNotIdentification},
        {"other magic", "\xAB" + good.substr(1), "10.0.0.11", CThreadDiscoveryMaster::eNotIdentification},
        {"a request", szDatagram(UDP_CHARGEPOINT_Discovery, payload, payload.size()), "10.0.0.11",
         CThreadDiscoveryMaster::eNotIdentification},
        {"header alone", szDatagram(UDP_CHARGEPOINT_Identification, "", 0), "10.0.0.11",
         CThreadDiscoveryMaster::eUndecodable},
        {"size beyond the datagram", szDatagram(UDP_CHARGEPOINT_Identification, payload, payload.size() + 1),
         "10.0.0.11", CThreadDiscoveryMaster::eTruncated},
        {"size field 4 GB", szDatagram(UDP_CHARGEPOINT_Identification, payload, 0xFFFFFFFFu), "10.0.0.11",
         CThreadDiscoveryMaster::eTruncated},
        {"payload cut",
         szDatagram(UDP_CHARGEPOINT_Identification, payload.substr(0, payload.size() / 2),
                    payload.size() / 2),
         "10.0.0.11", CThreadDiscoveryMaster::eUndecodable},
        {"garbage", szDatagram(UDP_CHARGEPOINT_Identification, std::string(40, '\xFF'), 40), "10.0.0.11",
         CThreadDiscoveryMaster::eUndecodable},
        {"another host's address", good, "10.0.0.66", CThreadDiscoveryMaster::eUnusable},
        {"any address", szIdentification("SN-1", "0.0.0.0"), "0.0.0.0", CThreadDiscoveryMaster::eUnusable},
        {"broadcast", szIdentification("SN-1", "255.255.255.255"), "255.255.255.255",
         CThreadDiscoveryMaster::eUnusable},
        {"multicast", szIdentification("SN-1", "224.82.46.46"), "224.82.46.46",
         CThreadDiscoveryMaster::eUnusable},
        {"not an address", szIdentification("SN-1", "10.0.0.11; reboot"), "10.0.0.11",
         CThreadDiscoveryMaster::eUnusable},
        {"no serial", szIdentification("", "10.0.0.11"), "10.0.0.11", CThreadDiscoveryMaster::eUnusable},
        {"serial with a line break", szIdentification("SN\n1", "10.0.0.11"), "10.0.0.11",
         CThreadDiscoveryMaster::eUnusable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.iExpected, rig.Handle(c.datagram, c.szSource)) << c.szWhat;
    EXPECT_EQ(0, rig.Listed().iGetNbr());
    // A payload followed by bytes beyond its size field: only the announced
    // payload is read.
    EXPECT_EQ(CThreadDiscoveryMaster::eListed, rig.Handle(good + "trailing", "10.0.0.11"));
}

// A configured unit behind a port where nothing listens until the test
// starts a unit there (on every local address: the old and the new one).
struct MoveRig : DiscoveryRig
{
    int iPort = iFreePort("127.0.0.1");
    CRecordingUnit unit;
    CRecordingDispatcher saves{{Velmor::EVT_DATABASE_SAVE}};
    CDMConfigChargePoint* pCP = nullptr;

    MoveRig()
    {
        CSocketClientChargePoint::m_iDefautPortTcp = iPort;
        CConfigKLX2 found(nullptr, "config");
        found.m_SerialNumber.SetVal("SN-CP");
        found.m_IpV4Address.m_Address.SetVal("127.0.0.77");
        if (db.m_DMConfig.m_DMListChargePoint.iAddConfigChargePoint(&found) == 0)
            pCP = db.m_DMConfig.m_DMListChargePoint.pFindSerialNumber("SN-CP");
    }
    ~MoveRig()
    {
        discovery.iStop(true, false);
        db.m_DMConfig.m_DMListChargePoint.StopThread();
        CSocketClientChargePoint::m_iDefautPortTcp = 9999;
    }
    CSocketClientChargePoint& Link() { return pCP->m_WebSocketClient.GetLink(); }
    bool bStartUnit()
    {
        unit.Configure(iPort, 102400, "recording-unit");
        return unit.iCreateThread(true, 5000) == 0 && bWaitUntil([&] { return unit.bIsListening(); }, 5000);
    }
    bool bLinkUp() { return bWaitUntil([&] { return Link().bGetConnected() && unit.bGetConnected(); }, 5000); }
    int Named(const char* szAddress) { return Handle(szIdentification("SN-CP", szAddress), szAddress); }
    // The unit names itself over the link.
    void Boots(const char* szSerial)
    {
        DATA_MODEL::CBootNotificationRequest boot(nullptr, "boot");
        boot.m_ChargePointVendor.SetVal("V");
        boot.m_ChargePointModel.SetVal("M");
        boot.m_ChargePointSerialNumber.SetVal(szSerial);
        unit.iSend(EVT_CHARGEPOINT_BootNotification, &boot);
    }
    void Describes(const char* szSerial)
    {
        CConfigKLX2 d(nullptr, "d");
        d.m_SerialNumber.SetVal(szSerial);
        d.m_IpV4Address.m_Address.SetVal("10.9.9.9");
        unit.iSend(EVT_CHARGEPOINT_ConfigKLX2, &d);
    }
    // Runs the discovery's check of the move under way until it is settled.
    bool bSettled()
    {
        return bWaitUntil(
            [&]
            {
                discovery.bCheckMoves();
                return !discovery.bMoveUnderWay("SN-CP");
            },
            5000);
    }
};

// Hostile identifications naming a configured unit are refused whatever the
// state of its link; one that names the sender's own address never moves
// the link of a unit that is up.
TEST(Discovery, AConfiguredUnitsLinkNeverMovesWhileItIsUp)
{
    MoveRig rig;
    ASSERT_NE(nullptr, rig.pCP);
    ASSERT_TRUE(rig.bStartUnit());
    ASSERT_TRUE(rig.bLinkUp());
    rig.discovery.SetMovePeriods(0, 0, 60000);
    EXPECT_EQ(CThreadDiscoveryMaster::eListed, rig.Named("127.0.0.77"));
    EXPECT_EQ(CThreadDiscoveryMaster::eRefreshed, rig.Named("127.0.0.77")) << "same address: nothing moves";
    for (const char* szBad : {"0.0.0.0", "255.255.255.255", "239.1.1.1", "127.0.0.77 ", "$(reboot)"})
        EXPECT_EQ(CThreadDiscoveryMaster::eUnusable, rig.Handle(szIdentification("SN-CP", szBad), "127.0.0.50"))
            << szBad;
    EXPECT_EQ(CThreadDiscoveryMaster::eUnusable, rig.Handle(szIdentification("SN-CP", "127.0.0.60"), "127.0.0.50"))
        << "an address other than the sender's";
    // The sender's own address: the unit is up where it is configured.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(CThreadDiscoveryMaster::eLinkUp, rig.Named("127.0.0.78"));
    rig.discovery.bCheckMoves();
    EXPECT_EQ("127.0.0.77", rig.Link().szGetConnexionName());
    EXPECT_TRUE(rig.Link().bGetConnected());
    EXPECT_EQ("127.0.0.77", rig.pCP->m_IpV4Address.m_Address.szGetVal());
    EXPECT_TRUE(rig.saves.Events(Velmor::EVT_DATABASE_SAVE).empty());
}

// A unit that is unreachable: its link is tried at the new address only
// after a while, at most once in a period, and the address is kept (and
// saved) only once the unit there names the same serial number over the
// link; otherwise, or when it says nothing in time, the link goes back.
TEST(Discovery, AMoveIsKeptOnlyWhenTheUnitAtTheNewAddressNamesItself)
{
    struct Case
    {
        const char* szWhat;
        std::function<void(MoveRig&)> unitSays; // null: the unit says nothing
        bool bKept;
    };
    const Case cases[] = {
        {"boots with its serial number", [](MoveRig& r) { r.Boots("SN-CP"); }, true},
        {"describes itself", [](MoveRig& r) { r.Describes("SN-CP"); }, true},
        {"boots as another unit", [](MoveRig& r) { r.Boots("SN-EVIL"); }, false},
        {"describes another unit", [](MoveRig& r) { r.Describes("SN-EVIL"); }, false},
        {"says nothing", nullptr, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        MoveRig rig;
        ASSERT_NE(nullptr, rig.pCP);
        const long lIdentifyMs = c.unitSays ? 60000 : 200;
        // Not unreachable for long enough yet.
        rig.discovery.SetMovePeriods(600000, 600000, lIdentifyMs);
        EXPECT_EQ(CThreadDiscoveryMaster::eListed, rig.Named("127.0.0.78"));
        EXPECT_EQ(CThreadDiscoveryMaster::eNotUnreachableLongEnough, rig.Named("127.0.0.78"));
        EXPECT_EQ("127.0.0.77", rig.Link().szGetConnexionName());
        // Long enough: the link tries the new address; the record keeps the
        // old one meanwhile, and nothing is saved.
        rig.discovery.SetMovePeriods(0, 600000, lIdentifyMs);
        EXPECT_EQ(CThreadDiscoveryMaster::eMoveTried, rig.Named("127.0.0.78"));
        EXPECT_EQ("127.0.0.78", rig.Link().szGetConnexionName());
        EXPECT_EQ("127.0.0.77", rig.pCP->m_IpV4Address.m_Address.szGetVal());
        EXPECT_EQ(CThreadDiscoveryMaster::eMoveTooSoon, rig.Named("127.0.0.79")) << "one move at a time";
        if (c.unitSays)
        {
            ASSERT_TRUE(rig.bStartUnit());
            ASSERT_TRUE(rig.bLinkUp());
            rig.discovery.bCheckMoves();
            EXPECT_TRUE(rig.discovery.bMoveUnderWay("SN-CP")) << "not before the unit named itself";
            c.unitSays(rig);
        }
        ASSERT_TRUE(rig.bSettled());
        const char* szExpected = c.bKept ? "127.0.0.78" : "127.0.0.77";
        EXPECT_EQ(szExpected, rig.Link().szGetConnexionName());
        EXPECT_EQ(szExpected, rig.pCP->m_IpV4Address.m_Address.szGetVal());
        EXPECT_EQ("SN-CP", rig.pCP->m_SerialNumber.szGetVal()) << "a unit never renames the record";
        if (c.bKept)
        {
            EXPECT_TRUE(rig.saves.bWaitFor(Velmor::EVT_DATABASE_SAVE, 1));
        }
        else
        {
            EXPECT_TRUE(rig.saves.Events(Velmor::EVT_DATABASE_SAVE).empty());
        }
        // At most one move in the period, whatever became of the last one.
        rig.unit.iStop(true, false);
        ASSERT_TRUE(bWaitUntil([&] { return !rig.Link().bGetConnected(); }, 5000));
        EXPECT_EQ(CThreadDiscoveryMaster::eMoveTooSoon, rig.Named("127.0.0.80"));
        EXPECT_EQ(szExpected, rig.Link().szGetConnexionName());
        // After the period, a move is tried again.
        rig.discovery.SetMovePeriods(0, 0, 60000);
        EXPECT_EQ(CThreadDiscoveryMaster::eMoveTried, rig.Named("127.0.0.80"));
        EXPECT_EQ("127.0.0.80", rig.Link().szGetConnexionName());
    }
}

// Made-up identifications never keep real units out of the discovery list:
// a full list gives up its least recently seen unit that is not configured,
// and one address holds one unit that is not configured.
TEST(Discovery, AFloodOfMadeUpUnitsNeverKeepsRealUnitsOut)
{
    DiscoveryRig rig;
    const int n = CThreadDiscoveryMaster::DISCOVERY_LIST_MAX;
    auto address = [](int i) { return "10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1); };
    // A configured unit, listed first.
    CConfigKLX2 conf(nullptr, "config");
    conf.m_SerialNumber.SetVal("SN-CONF");
    conf.m_IpV4Address.m_Address.SetVal("10.0.0.5");
    ASSERT_EQ(0, rig.db.m_DMConfig.m_DMListChargePoint.iAddConfigChargePoint(&conf));
    ASSERT_EQ(CThreadDiscoveryMaster::eListed, rig.Handle(szIdentification("SN-CONF", "10.0.0.5"), "10.0.0.5"));
    // Made-up units from as many addresses as the list holds, and more.
    for (int i = 0; i < n + 40; i++)
    {
        const std::string sn = "FAKE-" + std::to_string(i), a = address(i);
        ASSERT_EQ(CThreadDiscoveryMaster::eListed, rig.Handle(szIdentification(sn.c_str(), a.c_str()), a));
        // A real unit, which answers again later.
        if (i == 20)
        {
            ASSERT_EQ(CThreadDiscoveryMaster::eListed,
                      rig.Handle(szIdentification("SN-REAL", "10.0.0.6"), "10.0.0.6"));
        }
        if (i == n - 50)
        {
            ASSERT_EQ(CThreadDiscoveryMaster::eRefreshed,
                      rig.Handle(szIdentification("SN-REAL", "10.0.0.6"), "10.0.0.6"));
        }
    }
    EXPECT_EQ(n, rig.Count());
    // A new real unit after the flood: listed.
    EXPECT_EQ(CThreadDiscoveryMaster::eListed,
              rig.Handle(szIdentification("SN-NEW", "10.0.0.7", true), "10.0.0.7"));
    std::vector<std::string> serials = rig.Serials();
    EXPECT_EQ(static_cast<size_t>(n), serials.size());
    EXPECT_EQ("SN-NEW", serials.front()) << "a master first";
    for (const char* sn : {"SN-CONF", "SN-REAL", "SN-NEW", "FAKE-295"})
        EXPECT_NE(serials.end(), std::find(serials.begin(), serials.end(), sn)) << sn;
    for (const char* sn : {"FAKE-0", "FAKE-19", "FAKE-41"})
        EXPECT_EQ(serials.end(), std::find(serials.begin(), serials.end(), sn)) << sn << ": the oldest go";
}

TEST(Discovery, MadeUpUnitsFromOneAddressHoldOneEntry)
{
    const int n = CThreadDiscoveryMaster::DISCOVERY_LIST_MAX;
    DiscoveryRig one;
    for (int i = 0; i < n + 10; i++)
    {
        const std::string sn = "FAKE-" + std::to_string(i);
        ASSERT_EQ(CThreadDiscoveryMaster::eListed,
                  one.Handle(szIdentification(sn.c_str(), "10.0.1.1"), "10.0.1.1"));
    }
    EXPECT_EQ(std::vector<std::string>{"FAKE-" + std::to_string(n + 9)}, one.Serials());
}

TEST(Discovery, RequestCarriesTheAddressText)
{
    uint8_t buffer[ZOLT_DISCOVERY_BUFFER_LEN];
    size_t n = CThreadDiscoveryMaster::lBuildRequest("192.168.50.2", buffer, sizeof(buffer));
    ASSERT_EQ(Velmor::FRAME_HEADER_SIZE + 13u, n);
    Velmor::socketFrameHdr_t hdr;
    memcpy(&hdr, buffer, sizeof(hdr));
    // Fields of the packed header are copied before they are compared.
    const unsigned magic = hdr.magicNumber, command = hdr.command, size = hdr.size;
    const int others = hdr.typeITF + hdr.error + hdr.protocol + hdr.msgCounter + hdr.user1 + hdr.user2;
    EXPECT_EQ(0xAAAAu, magic);
    EXPECT_EQ(static_cast<unsigned>(UDP_CHARGEPOINT_Discovery), command);
    EXPECT_EQ(13u, size);
    EXPECT_EQ(0, others);
    EXPECT_EQ(std::string("192.168.50.2\0", 13), std::string(reinterpret_cast<char*>(buffer) + 20, 13));
    // A text longer than the buffer is cut and still ends with its zero.
    n = CThreadDiscoveryMaster::lBuildRequest(std::string(5000, 'x'), buffer, sizeof(buffer));
    EXPECT_EQ(sizeof(buffer), n);
    EXPECT_EQ(0, buffer[sizeof(buffer) - 1]);
}

const char* const NETNS_MARK = "ZOLT_TEST_NETNS";

// The exchange with the simulated units needs a multicast route: the test
// runs itself again inside a network namespace of its own (loopback up,
// multicast on, a multicast route on it). The host is never touched.
TEST(Discovery, UnitsFoundAndAConfiguredUnitMovedInANetworkNamespace)
{
    if (!getenv(NETNS_MARK))
    {
        const std::string setup = "ip link set lo up && ip link set lo multicast on && "
                                  "ip route add 224.0.0.0/4 dev lo src 127.0.0.1";
        if (system(("unshare --net --map-root-user sh -c '" + setup + "' >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "network namespaces cannot be made here";
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        ASSERT_GT(n, 0);
        self[n] = 0;
        const std::string cmd = std::string(NETNS_MARK) + "=1 unshare --net --map-root-user sh -c '" + setup +
                                " && exec \"$0\" --gtest_filter=Discovery.UnitsFound*' " + self + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(nullptr, p);
        std::string output;
        char buf[4096];
        size_t r;
        while ((r = fread(buf, 1, sizeof(buf), p)) > 0)
            output.append(buf, r);
        int status = pclose(p);
        EXPECT_EQ(0, status) << output;
        EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output;
        return;
    }
    DiscoveryRig rig;
    rig.shell.Script(1, "-C UDP_");
    const int iPort = 18282;
    const int iUnitPort = iFreePort("127.0.0.2");
    mkdir((rig.root.Path() + "/units").c_str(), 0755);
    CSimulator units(rig.root.Path() + "/units",
                     {"--units", "3", "--base-address", "127.0.0.2", "--port", std::to_string(iUnitPort),
                      "--http-port", "0", "--discovery-port", std::to_string(iPort), "--master", "2"});
    ASSERT_EQ("ready", units.Ready()["event"].asString()) << Velmor::szJsonToText(units.Ready());
    // A unit already configured, at an address it no longer has: once it is
    // found elsewhere, its link goes there, and the address is kept when
    // the unit boots there with its serial number.
    CSocketClientChargePoint::m_iDefautPortTcp = iUnitPort;
    rig.discovery.SetMovePeriods(0, 600000, 20000);
    DATA_MODEL::CDMListChargePoint& configured = rig.db.m_DMConfig.m_DMListChargePoint;
    CConfigKLX2 old(nullptr, "config");
    old.m_SerialNumber.SetVal(units.Ready()["units"][2]["serial"].asString());
    old.m_IpV4Address.m_Address.SetVal("127.0.0.99");
    ASSERT_EQ(0, configured.iAddConfigChargePoint(&old));

    rig.discovery.SetPort(iPort);
    ASSERT_EQ(0, rig.discovery.iCreateThread(true, 5000));
    ASSERT_TRUE(bWaitUntil([&] { return rig.discovery.bIsConnected(); }, 10000));
    ASSERT_TRUE(bWaitUntil(
        [&]
        {
            rig.discovery.SendCmdDiscovery();
            return rig.Count() == 3 && rig.ConfiguredAddress(old.m_SerialNumber.szGetVal()) == "127.0.0.4";
        },
        20000))
        << rig.Count();
    std::vector<std::string> serials = rig.Serials();
    EXPECT_EQ(units.Ready()["units"][1]["serial"].asString(), serials[0]) << "the master first";
    rig.discovery.iStop(true, false);
    configured.StopThread();
    CSocketClientChargePoint::m_iDefautPortTcp = 9999;

    const std::string out = "UDP_OUT -m udp -p udp -d 224.82.46.46 --dport 18282 -j ACCEPT";
    const std::string in = "UDP_IN -m udp -p udp --dport 18282 -j ACCEPT";
    // The discovery's commands (the configured unit's own are left out).
    std::vector<std::string> cmds;
    for (const std::string& c : rig.shell.Commands())
        if (c.find("UDP_") != std::string::npos || c.find("224.0.0.0/4") != std::string::npos)
            cmds.push_back(c);
    ASSERT_GE(cmds.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(
                  {"iptables -w 300 -W 100000 -C " + out, "iptables -w 300 -W 100000 -I " + out,
                   "iptables -w 300 -W 100000 -C " + in, "iptables -w 300 -W 100000 -I " + in}),
              std::vector<std::string>(cmds.begin(), cmds.begin() + 4));
    EXPECT_EQ("ip route add 224.0.0.0/4 dev eth0", cmds[4]);
}

} // namespace
