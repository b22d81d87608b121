// The manager database: binary file, JSON store, path resolution, the
// HTTP-facing operations and crash safety.
#include "FullDatabase.h"
#include "ShellStubRecorder.h"
#include "TestUtils.h"

#include <libVelmor/CClock.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/StringUtils.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace ManagerTest;

namespace
{

// A sandbox root for the system's paths, with its directories.
class DatabaseTest : public ::testing::Test
{
protected:
    // Builds the sandboxed conf directory before each test, then resets the shared network record
    // so values written by an earlier test cannot leak into this one.
    void SetUp() override
    {
        Velmor::iMakeDirectory(m_Root / "var/zolt/conf", 0777);
        ResetNetwork();
    }
    // Resets again on the way out, so the process-wide network record leaves every test of this
    // fixture at the same three values whatever the test wrote.
    void TearDown() override
    {
        ResetNetwork();
    }
    // The network record is one per process: back to its defaults.
    static void ResetNetwork()
    {
        CDMConfigNetwork& n = CDMConfig::m_DMConfigNetwork;
        n.m_DMEthernet.m_IpV4Address.m_Address.SetVal("10.0.0.240");
        n.m_DMWifi.m_SSID.SetVal("");
        n.m_DMConfigDns.m_Dns1.SetVal("");
    }
    // Returns the first n bytes of a file as spaced hex; three bytes of a current binary file read
    // "00 0F 00 ", an attribute byte followed by version 15 as 0x0F.
    std::string Bytes(const std::string& path, size_t n)
    {
        std::string text;
        Velmor::bReadFile(path, text);
        return Velmor::Hexlify(text.substr(0, n), ' ');
    }

    // SetUp builds its conf directory from this root; it lives as long as the fixture.
    VelmorTest::SandboxRoot m_Root;
};

TEST_F(DatabaseTest, FullTreeRoundTripsThroughTheBinaryFile)
{
    // Saves a filled tree to the binary file, reads it into a second database, and requires the
    // two encodings to match byte for byte, the generation mark included.
    Velmor::CObject app(nullptr, "app");
    CDMDataBase source(&app, "db", 64);
    Fill(source);
    Mark(source, 41);
    ASSERT_EQ(0, source.iSaveDatabase(CDMDataBase::szBinaryPath()));
    // Byte 1 holds the version, which is why the migration tests below overwrite bytes[1] with 14.
    EXPECT_EQ("00 0F 00 ", Bytes(CDMDataBase::szBinaryPath(), 3)) << "version 15 after its attribute byte";
    std::string network = CDMDataBase::szBinaryPath();
    CDMDataBase target(&app, "db", 64);
    // Without this reset the address check below would pass from memory even if the file never
    // carried it.
    ResetNetwork();
    ASSERT_EQ(0, target.iReadDatabase(CDMDataBase::szBinaryPath()));
    // FirstDifference yields an empty string only when the two encodings are identical.
    EXPECT_EQ("", FirstDifference(Encoding(source), Encoding(target)));
    EXPECT_EQ(41, Generation(target));
    EXPECT_EQ("192.168.50.2", CDMConfig::m_DMConfigNetwork.m_DMEthernet.m_IpV4Address.m_Address.szGetVal());
    ASSERT_EQ(CHARGE_POINTS, target.m_DMConfig.m_DMListChargePoint.iGetNbr());
    CDMConfigChargePoint* cp = target.m_DMConfig.m_DMListChargePoint.pGetElementAt(5);
    // The element at index 5 is labelled with its serial, KLX2-00005, not with its index.
    EXPECT_EQ("KLX2-00005", cp->szGetLabel()) << "elements are named by their name";
    EXPECT_EQ(ENTRIES_PER_LIST, cp->m_DMCacheAuthorizationList.iGetNbr());
    EXPECT_EQ(605, cp->m_ConfigOCPP.m_ConfigurationKey.m_HeartbeatInterval.iGetVal());
    // A second save keeps the first as the backup.
    Mark(source, 42);
    // The second save moves the generation-41 file to the backup path before writing generation
    // 42, so reading the backup must give 41.
    ASSERT_EQ(0, source.iSaveDatabase(CDMDataBase::szBinaryPath()));
    CDMDataBase backup(&app, "db", 64);
    ASSERT_EQ(0, backup.iReadDatabase(CDMDataBase::szBackupPath()));
    EXPECT_EQ(41, Generation(backup));
}

TEST_F(DatabaseTest, FullTreeRoundTripsThroughTheJsonStore)
{
    // The same round trip through the JSON store, which splits the tree over several files.
    Velmor::CObject app(nullptr, "app");
    CDMDataBase source(&app, "db", 64);
    Fill(source);
    Mark(source, 7);
    // Loading from JSON cleans (and sorts) the measurand lists of the keys.
    for (int i = 0; i < source.m_DMConfig.m_DMListChargePoint.iGetSize(); i++)
        source.m_DMConfig.m_DMListChargePoint.pGetElementAt(i)->m_ConfigOCPP.m_ConfigurationKey.RepairConfiguration();
    // The source was repaired above because the load repairs what it reads; without that step the
    // two encodings would differ in the measurand lists alone. In the store, the listing of the
    // directory holds just db, and each container gets a directory named parent_member with one
    // file per element, named by its label.
    std::string dir = CDMDataBase::szJsonDirectory();
    ASSERT_EQ(0, source.iSaveJsonDatabase(dir));
    std::vector<std::string> names;
    Velmor::iGetDirectoryList(dir, names);
    EXPECT_EQ(std::vector<std::string>({"db"}), names);
    names.clear();
    Velmor::iGetDirectoryList(dir + "/config_listChargePoint", names);
    ASSERT_EQ(static_cast<size_t>(CHARGE_POINTS), names.size());
    EXPECT_EQ("KLX2-00000", names[0]);
    names.clear();
    Velmor::iGetDirectoryList(dir + "/db_idTagInfoList", names);
    EXPECT_EQ(static_cast<size_t>(SITE_TAGS), names.size());
    EXPECT_TRUE(Velmor::bDirectoryExists(dir + "/config_listDiscovery"));
    std::string db;
    ASSERT_TRUE(Velmor::bReadFile(dir + "/db", db));
    // The main file must not hold container elements: a site tag's id found there would mean the
    // elements were written twice.
    EXPECT_EQ(std::string::npos, db.find("SITE00001")) << "container elements live in their own files";

    CDMDataBase target(&app, "db", 64);
    // Reset for the same reason as in the binary test, so the comparison proves the network values
    // came from the store.
    ResetNetwork();
    ASSERT_EQ(0, target.iReadJsonDatabase(dir));
    EXPECT_EQ("", FirstDifference(Encoding(source), Encoding(target)));
    EXPECT_EQ(7, Generation(target));
}

TEST_F(DatabaseTest, StartupReadFallsBackAndMigratesOlderData)
{
    // Checks that a binary file of an older version is not loaded but skipped in favour of the
    // JSON store, and that the migration then runs and the current format is written back.
    Velmor::CObject app(nullptr, "app");
    {
        CDMDataBase saved(&app, "db", 64);
        Fill(saved, 2);
        Mark(saved, 3);
        // 99 is a value the migration must overwrite; finding 30 after loading proves it ran.
        saved.m_DMConfig.m_DMListChargePoint.pGetElementAt(0)->m_ConfigOCPP.m_ConfigurationKey.m_WebSocketPingInterval.SetVal(99);
        ASSERT_EQ(0, saved.iSaveJsonDatabase(CDMDataBase::szJsonDirectory()));
        ASSERT_EQ(0, saved.iSaveDatabase(CDMDataBase::szBinaryPath()));
    }
    // Both binary files claim version 14.
    for (const std::string& path : {CDMDataBase::szBinaryPath(), CDMDataBase::szBackupPath()})
    {
        // Both paths receive a copy of the main file with its version byte set to 14, so neither
        // the binary file nor its backup is usable and the read must go on to the JSON store.
        std::string bytes;
        Velmor::bReadFile(CDMDataBase::szBinaryPath(), bytes);
        bytes[1] = 14;
        ASSERT_TRUE(Velmor::bWriteFileAtomic(path, bytes));
    }
    CDMDataBase db(&app, "db", 64);
    // Both binary files fail on their version, so the data comes from the JSON store at generation
    // 3.
    EXPECT_EQ(CDMDataBase::eLoadedJson, db.LoadAtStartup());
    EXPECT_EQ(3, Generation(db));
    CDMConfigChargePoint* cp = db.m_DMConfig.m_DMListChargePoint.pGetElementAt(0);
    EXPECT_EQ(30, cp->m_ConfigOCPP.m_ConfigurationKey.m_WebSocketPingInterval.iGetVal()) << "migration ran";
    EXPECT_EQ(40u, db.m_DMConfig.m_DMSmartCharging.m_CurrentMaxBreaker_L1.iGetVal()) << "breaker maxima migrated";
    // The start-up load writes the migrated tree back with version 15, so the next start-up reads
    // the binary file directly.
    EXPECT_EQ("00 0F 00 ", Bytes(CDMDataBase::szBinaryPath(), 3)) << "saved again in the current format";
    CDMDataBase reread(&app, "db", 64);
    EXPECT_EQ(CDMDataBase::eLoadedBinary, reread.LoadAtStartup());
    EXPECT_EQ(3, Generation(reread));
}

TEST_F(DatabaseTest, StartupWithoutAnyStoreKeepsTheDefaultsAndWritesBothForms)
{
    // With no store at all the defaults stay, and the start-up writes both the binary file and the
    // JSON store's main file.
    Velmor::CObject app(nullptr, "app");
    CDMDataBase db(&app, "db", 64);
    EXPECT_EQ(CDMDataBase::eLoadedDefaults, db.LoadAtStartup());
    EXPECT_TRUE(Velmor::bFileExists(CDMDataBase::szBinaryPath()));
    EXPECT_TRUE(Velmor::bFileExists(CDMDataBase::szJsonDirectory() + "/db"));
    // A damaged binary file falls back to its backup.
    Velmor::bWriteFileAtomic(CDMDataBase::szBackupPath(), std::string());
    // The backup gets a full good copy while the main file keeps only its first half, so the main
    // read fails and the backup is used.
    std::string good;
    Velmor::bReadFile(CDMDataBase::szBinaryPath(), good);
    Velmor::bWriteFileAtomic(CDMDataBase::szBackupPath(), good);
    Velmor::bWriteFileAtomic(CDMDataBase::szBinaryPath(), good.substr(0, good.size() / 2));
    CDMDataBase again(&app, "db", 64);
    EXPECT_EQ(CDMDataBase::eLoadedBackup, again.LoadAtStartup());
}

// At the default level (3) the start-up read writes an error line only for a
// file that is there and damaged: a fresh board, a lost main file with its
// backup, or a file of an older format are not faults.
TEST_F(DatabaseTest, StartupReadLogsAnErrorOnlyForADamagedFile)
{
    // Each case sets up the stores, reads at start-up inside a log capture, and checks both the
    // source of the data and whether an error line was written.
    Velmor::CObject app(nullptr, "app");
    const std::string bin = CDMDataBase::szBinaryPath();
    // The error_code overload keeps remove_all from throwing when the JSON directory is already
    // gone.
    const auto clean = [&]
    {
        unlink(bin.c_str());
        unlink(CDMDataBase::szBackupPath().c_str());
        std::error_code ec;
        std::filesystem::remove_all(CDMDataBase::szJsonDirectory(), ec);
    };
    // Leaves a main file, a backup and whatever iSaveAll writes; the older-format case relies on a
    // JSON store being among it.
    const auto save = [&]
    {
        CDMDataBase saved(&app, "db", 64);
        ASSERT_EQ(0, saved.iSaveAll());
        ASSERT_EQ(0, saved.iSaveDatabase(bin)); // the first one becomes the backup
    };
    const struct
    {
        const char* szName;
        std::function<void()> prepare;
        CDMDataBase::eLoadSource source;
        bool bError;
    } cases[] = {
        {"fresh board: nothing stored yet", [] {}, CDMDataBase::eLoadedDefaults, false},
        {"main file lost, its backup there",
         [&]
         {
             save();
             // Only the backup remains: a recoverable state, so no error line is expected.
             unlink(bin.c_str());
         },
         CDMDataBase::eLoadedBackup, false},
        {"both files of an older format: the JSON store's migration",
         [&]
         {
             // Version 14 in both files is an expected migration path, not damage, so the JSON
             // store loads without an error line.
             save();
             for (const std::string& path : {bin, CDMDataBase::szBackupPath()})
             {
                 std::string bytes;
                 Velmor::bReadFile(path, bytes);
                 bytes[1] = 14;
                 ASSERT_TRUE(Velmor::bWriteFileAtomic(path, bytes));
             }
         },
         CDMDataBase::eLoadedJson, false},
        {"main file damaged",
         [&]
         {
             // A main file cut to half its size is present but unreadable; this is the one case
             // expected to log, and the backup still loads.
             save();
             std::string bytes;
             Velmor::bReadFile(bin, bytes);
             ASSERT_TRUE(Velmor::bWriteFileAtomic(bin, bytes.substr(0, bytes.size() / 2)));
         },
         CDMDataBase::eLoadedBackup, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Every case starts from empty storage so that files from the previous case cannot change
        // which source is chosen.
        clean();
        c.prepare();
        std::string text;
        {
            // The capture is scoped to the read alone, so text holds only what the start-up read
            // logged.
            VelmorTest::LogCapture log; // this thread logs at the default level
            CDMDataBase db(&app, "db", 64);
            EXPECT_EQ(c.source, db.ReadAtStartup());
            text = log.Text();
        }
        if (c.bError)
            EXPECT_NE(std::string::npos, text.find("db; echec lecture " + bin)) << text;
        else
            EXPECT_EQ("", text);
    }
}

TEST_F(DatabaseTest, PathResolution)
{
    // Checks name resolution: the leading slash is optional, repeated and trailing slashes are
    // ignored, list elements are found by label or by index, and unknown segments give null.
    Velmor::CObject app(nullptr, "app");
    CDMDataBase db(&app, "db", 64);
    Fill(db, 3);
    Velmor::CObjectData* modeAdmin = &db.m_DMConfig.m_ParamUserAdmin.m_ModeAdmin;
    CDMConfigChargePoint* second = db.m_DMConfig.m_DMListChargePoint.pGetElementAt(1);
    struct Case
    {
        std::string path;
        Velmor::CObjectData* expected;
    };
    const Case cases[] = {
        {"/db/config/paramUserAdmin/modeAdmin", modeAdmin},
        {"db/config/paramUserAdmin/modeAdmin", modeAdmin},
        {"//db//config/paramUserAdmin//modeAdmin/", modeAdmin},
        {"/db/config/unknown/modeAdmin", nullptr},
        {"/db/config/listChargePoint/KLX2-00001", second},
        {"/db/config/listChargePoint/1", second},
        {"/db/config/listChargePoint/KLX2-00001/configOCPP/configurationKey/HeartbeatInterval",
         &second->m_ConfigOCPP.m_ConfigurationKey.m_HeartbeatInterval},
        {"/db", &db},
        {"/", &db},
        {"/db/config/listChargePoint/7", nullptr},
        {"/db/config/listChargePoint/nb", db.m_DMConfig.m_DMListChargePoint.pFindChildByName("nb")},
        {"/db/" + std::string(300, 'x'), nullptr},
    };
    // Prints only the first 80 characters so the 300-character case does not flood the failure
    // output.
    for (const Case& c : cases) EXPECT_EQ(c.expected, db.pFindObjectByName(c.path.c_str())) << c.path.substr(0, 80);
    // The base path is 35 characters, so 220 slashes bring the total to exactly 255; the limit
    // applies to the raw string before the slashes collapse.
    std::string longest = "/db/config/paramUserAdmin/modeAdmin" + std::string(255 - 35, '/');
    EXPECT_EQ(modeAdmin, db.pFindObjectByName(longest.c_str())) << "255 characters are allowed";
    EXPECT_EQ(nullptr, db.pFindObjectByName((longest + "/").c_str())) << "256 are refused";
}

TEST_F(DatabaseTest, ReadWriteAndDeleteOverTheDataModelInterface)
{
    // Exercises iMoRead, iMoWrite and iMoDelete and checks their HTTP codes: 200 on success, 403
    // for a refused value, 500 for an unknown path or a malformed body.
    Velmor::CObject app(nullptr, "app");
    CDMDataBase db(&app, "db", 64);
    Fill(db, 3);
    std::string out;
    EXPECT_EQ(200, db.iMoRead("/db/config/paramUserAdmin", &out, "", 1000));
    Json::Value v;
    std::string err;
    ASSERT_TRUE(Velmor::bJsonParse(out, v, err));
    EXPECT_EQ("wlrga-8181-20-29", v["recoveryPasswordAdmin"].asString());
    EXPECT_EQ(500, db.iMoRead("/db/nothing", &out, "", 1000));

    // Each call gets a fresh stream-format context, so no state carries over from one write to the
    // next; the command defaults to PUT.
    auto put = [&](const char* uri, const std::string& body, std::string* pOut = nullptr,
                   Velmor::enumCmd cmd = Velmor::ePut) {
        Velmor::CContextJson context(cmd, "", Velmor::SERIALIZE_JSON_STREAM, true, true);
        std::string input = body, output;
        int code = db.iMoWrite(context, uri, &input, &output, "");
        if (pOut) *pOut = output;
        return code;
    };
    EXPECT_EQ(200, put("/db/config/paramUserAdmin", R"({"modeAdmin":true,"eMailAdmin":"a@b.c"})"));
    EXPECT_TRUE(db.m_DMConfig.m_ParamUserAdmin.m_ModeAdmin.iGetVal());
    std::string before = Encoding(db);
    // Rejected as a whole with 403; the answer names the field, and the snapshot taken just before
    // proves nothing was partly applied.
    EXPECT_EQ(403, put("/db/config/smartCharging", R"({"currentMaxHC_L1":4,"strategy":"None"})", &out));
    EXPECT_NE(std::string::npos, out.find("currentMaxHC_L1 : Valeur"));
    EXPECT_EQ("", FirstDifference(before, Encoding(db))) << "a refused write leaves the tree unchanged";
    EXPECT_EQ(500, put("/db/none", "{}"));

    // Enrolment switches reach the charge points (none is connected here).
    EXPECT_EQ(200, put("/db/config/idTagInfoList/startEnroll", ""));
    EXPECT_EQ(200, put("/db/config/idTagInfoList/stopEnroll", ""));
    // Permute.
    EXPECT_EQ(200, put("/db/config/listChargePoint/permute", R"({"index1":0,"index2":2})"));
    EXPECT_EQ("KLX2-00000", db.m_DMConfig.m_DMListChargePoint.pGetAt(2)->szGetLabel());
    // A string index or a body that is not JSON makes permute fail with 500, not 403.
    EXPECT_EQ(500, put("/db/config/listChargePoint/permute", R"({"index1":"0","index2":2})"));
    EXPECT_EQ(500, put("/db/config/listChargePoint/permute", "not json"));
    // A site tag written through the interface reaches the local lists.
    EXPECT_EQ(200, put("/db/idTagInfoList", R"({"idTag":"NEWTAG","idTagInfo":{"status":"Accepted"}})", nullptr,
                       Velmor::ePost));
    // The POST appended the new tag; it is read back at index SITE_TAGS - 1.
    EXPECT_EQ("NEWTAG", db.m_DMIdTagInfoList.pGetElementAt(SITE_TAGS - 1)->m_IdTag.szGetVal());
    CDMConfigChargePoint* cp = db.m_DMConfig.m_DMListChargePoint.pGetElementAt(0);
    auto& localList = cp->m_SendLocalListRequest.m_LocalAuthorizationList;
    EXPECT_EQ(200, put("/db/idTagInfoList/1499", R"({"idTagInfo":{"status":"Blocked"}})"));
    // A PUT on a site tag only updates entries the charge points already hold; the same body sent
    // as a POST at 420 adds the tag to their local lists.
    EXPECT_EQ(nullptr, localList.pFindIdTag("NEWTAG")) << "a PUT only updates the tags the units know";
    EXPECT_EQ(200, put("/db/idTagInfoList/1499", R"({"idTagInfo":{"status":"Blocked"}})", nullptr, Velmor::ePost));
    DATA_MODEL::CDMAuthorizationData* local = localList.pFindIdTag("NEWTAG");
    ASSERT_NE(nullptr, local) << "a POST adds it to the local lists";
    EXPECT_EQ("Blocked", local->m_IdTagInfo.m_Status.szGetVal());

    // Deletes.
    EXPECT_EQ(500, db.iMoDelete("/db/config", ""));
    EXPECT_EQ(500, db.iMoDelete("/db/config/paramUserAdmin/modeAdmin", ""));
    EXPECT_EQ(500, db.iMoDelete("/db/nothing", ""));
    EXPECT_EQ(200, db.iMoDelete("/db/idTagInfoList/1499", ""));
    EXPECT_EQ(nullptr, db.m_DMIdTagInfoList.pFindIdTag("NEWTAG"));
    EXPECT_EQ(nullptr, cp->m_SendLocalListRequest.m_LocalAuthorizationList.pFindIdTag("NEWTAG"))
        << "removed from the charge points too";
    // Deleting a charge point by its label leaves 2 of the 3 that Fill(db, 3) created.
    EXPECT_EQ(200, db.iMoDelete("/db/config/listChargePoint/KLX2-00001", ""));
    EXPECT_EQ(2, db.m_DMConfig.m_DMListChargePoint.iGetNbr());
}

// Values that later reach a file or a command cannot carry control
// characters in through the interface: the write is refused as a whole.
TEST_F(DatabaseTest, ControlCharactersAreRefusedInEveryWrittenText)
{
    CShellStubRecorder shell;
    Velmor::CObject app(nullptr, "app");
    CDMDataBase db(&app, "db", 64);
    Fill(db, 2);
    auto put = [&](const char* uri, const std::string& body) {
        Velmor::CContextJson context(Velmor::ePut, "", Velmor::SERIALIZE_JSON_STREAM, true, true);
        std::string input = body, output;
        return db.iMoWrite(context, uri, &input, &output, "");
    };
    std::string before = Encoding(db);
    struct Case
    {
        const char* uri;
        std::string body;
    };
    // Each body hides a NUL, a newline, a carriage return or an escape inside an otherwise normal
    // value, in the network, DNS, NTP and charge point records.
    const Case cases[] = {
        {"/db/config/network/ethernet", R"({"ipv4Address":{"address":"10.0.0.5\u0000\n    up touch /tmp/x"}})"},
        {"/db/config/network/ethernet", R"({"ipv4Address":{"subnet":"255.255.0.0\u0000\n    up touch /tmp/x"}})"},
        {"/db/config/network/ethernet", R"({"ipv4Address":{"gateway":"10.0.0.1\n    up touch /tmp/x"}})"},
        {"/db/config/network/wifi", R"({"ssid":"site\nctrl_interface=/tmp"})"},
        {"/db/config/network/wifi", R"({"key":"password\u0000"})"},
        {"/db/config/network/configDns", R"({"dns1":"9.9.9.9\r\nnameserver 6.6.6.6"})"},
        {"/db/config/network/ntpClient", R"({"ipv4":{"address":"pool\n"}})"},
        {"/db/config/listChargePoint/KLX2-00000", R"({"name":"unit\u001b[2J"})"},
    };
    // Every case must be refused with 403; none may pass through partly.
    for (const Case& c : cases) EXPECT_EQ(403, put(c.uri, c.body)) << c.uri << " " << c.body;
    EXPECT_EQ("", FirstDifference(before, Encoding(db))) << "a refused write leaves the tree unchanged";
    // The same address without the appended text is accepted and reaches the process-wide network
    // record.
    EXPECT_EQ(200, put("/db/config/network/ethernet", R"({"ipv4Address":{"address":"10.0.0.5"}})"));
    EXPECT_EQ("10.0.0.5", CDMConfig::m_DMConfigNetwork.m_DMEthernet.m_IpV4Address.m_Address.szGetVal());
}

TEST_F(DatabaseTest, JsonLoadMergesChargePointsBySerialNumber)
{
    Velmor::CObject app(nullptr, "app");
    CDMDataBase db(&app, "db", 64);
    Fill(db, 2);
    // Through the interface a malformed element refuses the whole write...
    Velmor::CContextJson checked(Velmor::ePut, "", Velmor::SERIALIZE_JSON_STREAM, true, true);
    // A numeric serialNumber makes the checked write fail with 403 for the whole body.
    std::string bad = R"({"listChargePoint":[{"serialNumber":5}]})";
    std::string out;
    EXPECT_EQ(403, db.iMoWrite(checked, "/db/config", &bad, &out, ""));
    // ...while the loading itself skips elements it cannot place.
    Velmor::CContextJson context(Velmor::ePut, "", Velmor::SERIALIZE_JSON_FILE, true, true);
    // File format with m_bRoot cleared, so the list is loaded as the JSON store would load it
    // rather than as a REST answer.
    context.m_bRoot = false;
    std::string body = R"({"listChargePoint":[{"serialNumber":"KLX2-00001","description":"updated"},)"
                       R"({"serialNumber":"NEW-9","currentMax":16},{"description":"no serial"},{"serialNumber":5},null]})";
    Json::Value root;
    std::string err;
    ASSERT_TRUE(Velmor::bJsonParse(body, root, err));
    // Container mode is switched off only for this direct deserialization and restored right
    // after, since the rest of the test expects the list to be a container again.
    db.m_DMConfig.m_DMListChargePoint.SetIsContainer(false);
    EXPECT_EQ(0, db.m_DMConfig.m_DMListChargePoint.iDeserializeJson(context, root));
    db.m_DMConfig.m_DMListChargePoint.SetIsContainer(true);
    auto& list = db.m_DMConfig.m_DMListChargePoint;
    // 2 existing records plus NEW-9 gives 3: the element without a serial, the numeric serial and
    // the null are skipped without failing the load.
    ASSERT_EQ(3, list.iGetNbr());
    EXPECT_EQ("updated", list.pFindSerialNumber("KLX2-00001")->m_Description.szGetVal());
    CDMConfigChargePoint* added = list.pFindSerialNumber("NEW-9");
    ASSERT_NE(nullptr, added);
    // A record added by the merge takes its serial as its label.
    EXPECT_EQ("NEW-9", added->szGetLabel());
    EXPECT_EQ(16, added->m_CurrentMax.iGetVal());
    EXPECT_NE(nullptr, list.pFindSerialNumber("KLX2-00000")) << "absent records stay";
    EXPECT_NE(nullptr, added->m_DMCacheAuthorizationList.pFindIdTag("7093")) << "the fixed tag of every cache";
}

// A process that saves the full database in a loop, reporting each completed
// save, is killed at random moments: the start-up read must always find one
// complete state, the last or the one before. ZOLT_CRASH_KILLS sets the
// number of kills (40; `make stress`: 200).
TEST_F(DatabaseTest, KilledWhileSavingTheStartupReadFindsACompleteState)
{
    // A child saves in a loop while the parent kills it; every start-up read must find a whole
    // state from the last reported save or from the save after it.
    Velmor::CObject app(nullptr, "app");
    CDMDataBase writer(&app, "db", 64);
#ifdef ZOLT_SANITIZED_BUILD
    // Same kills and checks on a smaller tree: the sanitizer makes each load
    // of the full one ten times slower, and file atomicity does not depend
    // on the size (the normal build runs the full tree).
    Fill(writer, 8);
#else
    Fill(writer);
#endif
    Mark(writer, 1);
    ASSERT_EQ(0, writer.iSaveAll());
    CDMDataBase reader(&app, "db", 64);
    // A fixed seed keeps the sequence of kill delays the same from run to run.
    std::mt19937 random(12345);
    int generation = 1;
    const int kills = VelmorTest::iCrashKills();
    int mixed = 0, defaults = 0, outside = 0;
    for (int k = 0; k < kills; k++)
    {
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        // The child numbers its saves from one above what the parent last saw, so each generation
        // read from disk shows which save produced it.
        int start = generation + 1;
        auto forked = std::chrono::steady_clock::now();
        pid_t child = fork();
        // The child marks the tree, saves, then reports the generation through the pipe; exit
        // codes 3 and 4 tell a failed save from a failed report.
        if (child == 0)
        {
            close(fds[0]);
            for (int g = start;; g++)
            {
                Mark(writer, g);
                if (writer.iSaveDatabase(CDMDataBase::szBinaryPath()) != 0) _exit(3);
                if (write(fds[1], &g, sizeof(g)) != sizeof(g)) _exit(4);
            }
        }
        // With the write end closed in the parent, read returns 0 once the child is dead, which
        // ends the drain loop below.
        close(fds[1]);
        // The child's first save measures how long a save takes on this
        // machine right now; the kill then lands anywhere within the next two.
        int g = 0, last = generation;
        // This read blocks until the first save is reported, so the time since the fork
        // approximates one save; the sleep then falls uniformly between 0 and twice that.
        if (read(fds[0], &g, sizeof(g)) == sizeof(g)) last = g;
        long saveUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - forked).count();
        usleep(static_cast<useconds_t>(std::uniform_int_distribution<long>(0, 2 * saveUs)(random)));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        while (read(fds[0], &g, sizeof(g)) == sizeof(g)) last = g;
        close(fds[0]);
        CDMDataBase::eLoadSource source = reader.ReadAtStartup();
        int loaded = Generation(reader);
        // A negative generation from Generation is counted as a mixed state.
        if (loaded < 0) mixed++;
        // Falling back to the defaults or to the JSON store means both binary files were lost,
        // which counts as a failure.
        if (source == CDMDataBase::eLoadedDefaults || source == CDMDataBase::eLoadedJson) defaults++;
        // last + 1 is allowed because the kill can land after a save reached the disk but before
        // its report was written.
        if (loaded != last && loaded != last + 1) outside++;
        // The next child numbers its saves above whichever is newer, the loaded state or the last
        // report.
        generation = loaded > last ? loaded : last;
    }
    EXPECT_EQ(0, mixed);
    EXPECT_EQ(0, defaults);
    EXPECT_EQ(0, outside);
    // For example, 40 kills need more than 10 generations, showing saves really completed between
    // the kills.
    EXPECT_GT(generation, kills / 4) << "saves completed between the kills";
}

} // namespace
