// Firmware updates and diagnostics uploads asked by the central system: the
// answer first, then the notifications in order, with the transfer and
// install commands succeeding or failing by script; locations from the
// network never run anything.
#include "ArchiveTestSupport.h"
#include "RequestTestSupport.h"
#include "TestHttpServer.h"

#include "shared/CSecretFiles.h"
#include "ocpp/CFirmwareLocation.h"
#include "chargepoints/CSocketClientChargePoint.h"
#include "ocpp/CUpdateFilesLock.h"

#include <libVelmor/FileUtils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <regex>
#include <sstream>
#include <thread>

using namespace ZoltTest;

namespace
{

TEST(FirmwareLocation, KindAndTransferability)
{
    struct Case
    {
        std::string szLocation;
        bool bTransferable;
        CFirmwareLocation::eKind eKind;
    };
    const std::string szLong =
        "http://h:80/" + std::string(CFirmwareLocation::LOCATION_MAX - 16, 'a') + ".zip";
    ASSERT_EQ(static_cast<size_t>(CFirmwareLocation::LOCATION_MAX), szLong.size());
    const Case cases[] = {
        {"http://h:80/fw.zip", true, CFirmwareLocation::ePackage},
        {"http://h:80/fw.ZIP", true, CFirmwareLocation::ePackage},
        {"http://h:80/fw.Zip", true, CFirmwareLocation::eUnknown},
        {"ftp://user:pw@h/dir/fw.raucb", true, CFirmwareLocation::eBundle},
        {"ftps://h:990/fw.raucb", true, CFirmwareLocation::eBundle},
        {"https://h:443/a/KLX2.SFB?sig=x.zip", true, CFirmwareLocation::eUnitFirmware},
        {"http://h:80/matrix.bin#top", true, CFirmwareLocation::eLedFirmware},
        {"http://h:80/v1.binaries/pkg.zip", true, CFirmwareLocation::ePackage},
        {"http://[fe80::1]:80/a%20b.zip", true, CFirmwareLocation::ePackage},
        {"http://h:80/fw.tar", true, CFirmwareLocation::eUnknown},
        {"http://h:80", true, CFirmwareLocation::eUnknown},
        {"http://h/fw.zip", true, CFirmwareLocation::eUnusable}, // no ":" after the scheme
        {"h:80/fw.zip", false, CFirmwareLocation::eUnusable},
        {"-K/etc/x://h:1/a.zip", false, CFirmwareLocation::eUnusable},
        {"://h:1/a.zip", false, CFirmwareLocation::eUnusable},
        {"http://h:80/a\nb.zip", false, CFirmwareLocation::eUnusable},
        {"http://h:80/a\tb.zip", false, CFirmwareLocation::eUnusable},
        {std::string("http://h:80/a\0b.zip", 19), false, CFirmwareLocation::eUnusable},
        {szLong, true, CFirmwareLocation::ePackage},
        {szLong + "x", false, CFirmwareLocation::eUnusable},
        {"", false, CFirmwareLocation::eUnusable},
        // Only the schemes of the jobs: never a local file or another
        // protocol, in whatever case, and always with a host.
        {"file:///var/zolt/bdd.dat#", false, CFirmwareLocation::eUnusable},
        {"file://localhost:0/etc/shadow.zip", false, CFirmwareLocation::eUnusable},
        {"FILE:///etc/passwd", false, CFirmwareLocation::eUnusable},
        {"fIlE:///etc/passwd", false, CFirmwareLocation::eUnusable},
        {"dict://h:2628/d:x.zip", false, CFirmwareLocation::eUnusable},
        {"gopher://h:70/_x.zip", false, CFirmwareLocation::eUnusable},
        {"scp://u:p@h/x.zip", false, CFirmwareLocation::eUnusable},
        {"sftp://u:p@h/x.zip", false, CFirmwareLocation::eUnusable},
        {"smb://h:445/share/x.zip", false, CFirmwareLocation::eUnusable},
        {"telnet://h:23", false, CFirmwareLocation::eUnusable},
        {"ldap://h:389/dc=x", false, CFirmwareLocation::eUnusable},
        {"tftp://h:69/x.zip", false, CFirmwareLocation::eUnusable},
        {"http+unix://h:1/x.zip", false, CFirmwareLocation::eUnusable},
        {"http:///etc/passwd", false, CFirmwareLocation::eUnusable},
        {"http://", false, CFirmwareLocation::eUnusable},
        // Leading, inner and trailing white space, characters no URI holds.
        {" http://h:80/fw.zip", false, CFirmwareLocation::eUnusable},
        {"http://h:80/fw.zip ", false, CFirmwareLocation::eUnusable},
        {"http://h:80/a b.zip", false, CFirmwareLocation::eUnusable},
        {"http://h:80/a\x7f.zip", false, CFirmwareLocation::eUnusable},
        {"http://h:80/\xc3\xa9.zip", false, CFirmwareLocation::eUnusable},
        {"http://h:80/`id`.zip", false, CFirmwareLocation::eUnusable},
        {"http://h:80/\"x\".zip", false, CFirmwareLocation::eUnusable},
        {"http://h:80/a\\b.zip", false, CFirmwareLocation::eUnusable},
        {"http://h:80/${IFS}.zip", false, CFirmwareLocation::eUnusable},
        {"http://h:80/a|b.zip", false, CFirmwareLocation::eUnusable},
        {"-o/etc/passwd", false, CFirmwareLocation::eUnusable},
        {"--proto=all http://h:80/x.zip", false, CFirmwareLocation::eUnusable},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szLocation.substr(0, 60));
        CFirmwareLocation location(c.szLocation);
        EXPECT_EQ(c.bTransferable, location.bIsTransferable());
        EXPECT_EQ(c.eKind, location.eGetKind());
    }
}

TEST(FirmwareLocation, AScheduledInstallerHoldsTheBoxFilesForAWhile)
{
    setenv("ZOLT_TIME_SCALE", "10000", 1); // 900 s: 90 ms
    Velmor::CClock::ReloadScale();
    CUpdateFilesLock::ForgetInstaller();
    {
        CUpdateFilesLock files;
        EXPECT_FALSE(files.bInstallerPending());
        files.InstallerScheduled();
        EXPECT_TRUE(files.bInstallerPending());
    }
    EXPECT_TRUE(bWaitUntil([] { return !CUpdateFilesLock().bInstallerPending(); }, 2000));
    unsetenv("ZOLT_TIME_SCALE");
    Velmor::CClock::ReloadScale();
}

// The statuses of the notifications of one kind the central system got.
std::vector<std::string> Statuses(CTestCentralSystem& cs, const char* szAction)
{
    std::vector<std::string> out;
    for (const CTestCentralSystem::CFrame& f : cs.Calls(szAction))
        out.push_back(f.json[3]["status"].asString());
    return out;
}

// The index among all frames of the first notification of one kind (-1).
int iFirstCall(CTestCentralSystem& cs, const char* szAction)
{
    std::vector<CTestCentralSystem::CFrame> frames = cs.Frames();
    for (size_t i = 0; i < frames.size(); i++)
        if (frames[i].json[0].asInt() == 2 && frames[i].json[2].asString() == szAction)
            return static_cast<int>(i);
    return -1;
}

std::string szReplaceRoot(std::string szText, const std::string& szRoot)
{
    for (size_t p = szText.find("ROOT"); p != std::string::npos; p = szText.find("ROOT", p + szRoot.size()))
        szText.replace(p, 4, szRoot);
    return szText;
}

// What every transfer tells the tool (durations 100 times shorter, as in
// the sandbox): the jobs' protocols only, also after a redirect; an error
// answer is a failure; a bound on the connection, on a stalled transfer and
// on the whole transfer.
const std::string TRANSFER_OPTIONS = "--fail --silent --show-error --proto =http,https,ftp,ftps "
                                     "--proto-redir =http,https,ftp,ftps";
const std::string TRANSFER_BOUNDS = "--connect-timeout 0.3 --speed-limit 512 --speed-time 1 --max-time 36";

std::string szDownloadCommand(const std::string& szTarget, const std::string& szUrl)
{
    return "curl " + TRANSFER_OPTIONS + " --location --max-redirs 5 " + TRANSFER_BOUNDS + " -o " + szTarget +
           " -- '" + szUrl + "'";
}

// The words of a command without quotes.
std::vector<std::string> Words(const std::string& szCommand)
{
    std::vector<std::string> out;
    std::istringstream in(szCommand);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// The tool's arguments of a download (the URL as one argument).
std::vector<std::string> DownloadCall(const std::string& szTarget, const std::string& szUrl)
{
    std::vector<std::string> args =
        Words("curl " + TRANSFER_OPTIONS + " --location --max-redirs 5 " + TRANSFER_BOUNDS + " -o " + szTarget + " --");
    args.push_back(szUrl);
    return args;
}

// A firmware site: a started charge point. Each job is followed by a
// diagnostics job that cannot be decoded: the worker runs them in order, so
// once that one's notification has come, every notification of the job
// before it has come too. Such a job only exists with CALLERRORs off (else
// the request is answered with one at once), which the site keeps.
struct CFirmwareSite : CCallErrorsOff, CRequestSite
{
    CFirmwareSite() { CUpdateFilesLock::ForgetInstaller(); }
    ~CFirmwareSite() { CUpdateFilesLock::ForgetInstaller(); }

    // Sends UpdateFirmware: its answer, and the notifications of its job.
    Json::Value Update(const std::string& szLocation, std::vector<std::string>& vStatuses,
                       const std::string& szPayload = "")
    {
        size_t before = cs.Calls("FirmwareStatusNotification").size();
        size_t lBarriers = cs.Calls("DiagnosticsStatusNotification").size();
        Json::Value request;
        request["location"] = szLocation;
        request["retrieveDate"] = CTestCentralSystem::szNow();
        Json::Value answer =
            Call("UpdateFirmware", szPayload.empty() ? Velmor::szJsonToText(request) : szPayload);
        Call("GetDiagnostics", "0");
        EXPECT_TRUE(cs.bWaitForCalls("DiagnosticsStatusNotification", lBarriers + 1, 5000));
        std::vector<std::string> all = Statuses(cs, "FirmwareStatusNotification");
        vStatuses.assign(all.begin() + static_cast<long>(before), all.end());
        return answer;
    }
};

struct CUpdateCase
{
    const char* szName;
    const char* szLocation;
    std::vector<std::pair<int, std::string>> vExitCodes;
    std::vector<std::string> vStatuses;
    std::vector<std::string> vCommands; // "ROOT" stands for the sandbox
};

TEST(FirmwareUpdate, EachKindRunsItsCommandsAndNotifiesInOrder)
{
    auto szCurl = [](const std::string& szUrl) { return szDownloadCommand("ROOT/tmp/update.zip", szUrl); };
    const std::string szRauc = "echo \"rauc install ROOT/tmp/update.zip\" | at now";
    const std::string szRm = "rm -rf  ROOT/var/update/*";
    const std::string szMkdir = "mkdir ROOT/var/update/";
    const std::string szUnzip = "unzip -o -d ROOT/var/update/ ROOT/tmp/update.zip";
    const std::string szAt = "echo \"cd ROOT/var/update/ && ROOT/var/update/install.sh\" | at now";
    const std::vector<std::string> installed = {"Downloading", "Downloaded", "Installing", "Installed"};
    const std::vector<std::string> notInstalled = {"Downloading", "Downloaded", "Installing",
                                                   "InstallationFailed"};
    const CUpdateCase cases[] = {
        {"bundle",
         "http://cs:8080/fw/box.raucb",
         {},
         installed,
         {szCurl("http://cs:8080/fw/box.raucb"), szRauc}},
        {"bundle, upper case, download fails",
         "http://cs:8080/fw/box.RAUCB",
         {{7, "curl"}},
         {"Downloading", "DownloadFailed"},
         {szCurl("http://cs:8080/fw/box.RAUCB")}},
        {"bundle, installer not scheduled",
         "ftp://u:p@cs/box.raucb",
         {{1, "rauc install"}},
         notInstalled,
         {szCurl("ftp://u:p@cs/box.raucb"), szRauc}},
        {"package",
         "http://cs:8080/pkg.zip",
         {},
         installed,
         {szCurl("http://cs:8080/pkg.zip"), szRm, szMkdir, szUnzip, szAt}},
        {"package, upper case, unzip fails",
         "http://cs:8080/pkg.ZIP",
         {{9, "unzip"}},
         notInstalled,
         {szCurl("http://cs:8080/pkg.ZIP"), szRm, szMkdir, szUnzip}},
        {"package, script not scheduled",
         "http://cs:8080/pkg.zip",
         {{1, "install.sh"}},
         notInstalled,
         {szCurl("http://cs:8080/pkg.zip"), szRm, szMkdir, szUnzip, szAt}},
        {"package, download fails",
         "http://cs:8080/pkg.zip",
         {{22, "curl"}},
         {"Downloading", "DownloadFailed"},
         {szCurl("http://cs:8080/pkg.zip")}},
        {"unknown extension", "http://cs:8080/pkg.tar", {}, {}, {}},
        {"mixed case", "http://cs:8080/pkg.Zip", {}, {}, {}},
        {"no port or credentials", "http://cs/pkg.zip", {}, {"DownloadFailed"}, {}},
    };
    CFirmwareSite site;
    ASSERT_TRUE(site.bStart());
    for (const CUpdateCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CUpdateFilesLock::ForgetInstaller();
        site.shell.Clear();
        unlink((site.shell.Dir() + "/exit-codes").c_str());
        for (const auto& code : c.vExitCodes)
            site.shell.Script(code.first, code.second);
        std::vector<std::string> statuses;
        Json::Value answer = site.Update(c.szLocation, statuses);
        EXPECT_EQ(Json::Value(Json::objectValue), answer);
        EXPECT_EQ(c.vStatuses, statuses);
        std::vector<std::string> expected;
        for (const std::string& szCommand : c.vCommands)
            expected.push_back(szReplaceRoot(szCommand, site.root.Path()));
        EXPECT_EQ(expected, site.shell.Commands());
    }
    // The answer went out before the first notification.
    EXPECT_LT(site.iAnswerIndex("cs-1"), iFirstCall(site.cs, "FirmwareStatusNotification"));
}

TEST(FirmwareUpdate, AnUndecodableRequestIsAnsweredAndNotifiedAsFailed)
{
    CFirmwareSite site;
    ASSERT_TRUE(site.bStart());
    site.shell.Clear();
    std::vector<std::string> statuses;
    EXPECT_EQ(Json::Value(Json::objectValue),
              site.Update("", statuses, R"({"location":17,"retrieveDate":"2020-01-01T00:00:00Z"})"));
    EXPECT_EQ(std::vector<std::string>{"DownloadFailed"}, statuses);
    EXPECT_TRUE(site.shell.Commands().empty());

    // With CALLERRORs on: one at once, and no job.
    CWebSocketClient::SetProgramOptions("", true);
    size_t lNotified = site.cs.Calls("FirmwareStatusNotification").size();
    EXPECT_EQ("TypeConstraintViolation",
              site.Call("UpdateFirmware", R"({"location":17,"retrieveDate":"2020-01-01T00:00:00Z"})")["errorCode"]
                  .asString());
    EXPECT_EQ("TypeConstraintViolation", site.Call("GetDiagnostics", R"({"location":17})")["errorCode"].asString());
    CWebSocketClient::SetProgramOptions("", false);
    EXPECT_EQ(Json::Value(Json::objectValue), site.Update("", statuses, R"({"location":17,"retrieveDate":"x"})"));
    EXPECT_EQ(lNotified + 1, site.cs.Calls("FirmwareStatusNotification").size()) << "only the last request's job";
    EXPECT_TRUE(site.shell.Commands().empty());
}

// Hostile locations reach the transfer tool as one literal argument, or are
// refused; in both cases nothing else runs. The commands really run through
// the shell here, with recording tools in place of the real ones.
TEST(FirmwareUpdate, HostileLocationsAreOneInertArgumentOrRefused)
{
    const std::string szLong =
        "http://h:80/" + std::string(CFirmwareLocation::LOCATION_MAX - 18, 'a') + ".raucb";
    struct Case
    {
        std::string szLocation;
        bool bRefused;
    };
    const Case cases[] = {
        {"http://h:80/a'b'c.raucb", false},
        {"http://h:80/$(id).raucb", false},
        {"http://h:80/x;id;.raucb", false},
        {"http://h:80/a&&id&.raucb", false},
        {szLong, false},
        {"http://h:80/a'b'\\''c.raucb", true},
        {"http://h:80/$(touch ROOT/MARK).raucb", true},
        {"http://h:80/`touch ROOT/MARK`.raucb", true},
        {"http://h:80/x;touch ROOT/MARK;.raucb", true},
        {"http://h:80/a b|touch ROOT/MARK&&id.raucb", true},
        {"http://h:80/\"$(id)\"${IFS}$HOME.raucb", true},
        {"http://h:80/a\ntouch ROOT/MARK\n.raucb", true},
        {"http://h:80/a\rid.raucb", true},
        {szLong + "x", true},
        {"-K/etc/passwd://h:1/a.raucb", true},
        // A local file or another protocol: the tool would read or write
        // files of the box, or talk to anything.
        {"file:///ROOT/var/zolt/bdd.dat#:1/x.raucb", true},
        {"FILE://localhost:0/ROOT/var/zolt/bdd.dat?.raucb", true},
        {"dict://h:2628/x.raucb", true},
        {"gopher://h:70/_x.raucb", true},
        {"scp://u:p@h:22/x.raucb", true},
        {"smb://h:445/s/x.raucb", true},
        {"telnet://h:23/x.raucb", true},
        {"ldap://h:389/x.raucb", true},
        {" http://h:80/x.raucb", true},
    };
    CFirmwareSite site;
    site.shell.ExecuteWithTools(
        {"iptables", "curl", "at", "rauc", "touch", "id", "rm", "mkdir", "unzip", "tar"});
    ASSERT_TRUE(site.bStart());
    const std::string szPackage = site.root.Path() + "/tmp/update.zip";
    for (const Case& c : cases)
    {
        const std::string szLocation = szReplaceRoot(c.szLocation, site.root.Path());
        SCOPED_TRACE(szLocation.substr(0, 80));
        CUpdateFilesLock::ForgetInstaller();
        site.shell.Clear();
        std::vector<std::string> statuses;
        site.Update(szLocation, statuses);
        std::vector<std::vector<std::string>> calls = site.shell.ToolCalls();
        if (c.bRefused)
        {
            EXPECT_EQ(std::vector<std::string>{"DownloadFailed"}, statuses);
            EXPECT_TRUE(calls.empty());
        }
        else
        {
            EXPECT_EQ((std::vector<std::string>{"Downloading", "Downloaded", "Installing", "Installed"}),
                      statuses);
            ASSERT_EQ(2u, calls.size());
            EXPECT_EQ(DownloadCall(szPackage, szLocation), calls[0]);
            EXPECT_EQ((std::vector<std::string>{"at", "now"}), calls[1]);
        }
        EXPECT_NE(0, access((site.root.Path() + "/MARK").c_str(), F_OK));
    }
}

// Two box updates at once for two charge points: the first one's files are
// its installer's; the second is refused before it downloads anything. The
// download takes a while here, so that without one job at a time both would
// be downloading together.
TEST(FirmwareUpdate, ABoxUpdateNeverReplacesTheFilesOfAnotherOnesInstaller)
{
    CFirmwareSite site;
    const std::string szSlowCurl = site.root.Path() + "/slow-curl";
    {
        std::ofstream script(szSlowCurl);
        script << "#!/bin/sh\n/bin/sleep 0.2\n";
    }
    chmod(szSlowCurl.c_str(), 0755);
    site.shell.ExecuteWithTools({"iptables", "at", "rm", "mkdir", "unzip"});
    site.shell.LinkRealTool("curl", szSlowCurl);
    ASSERT_TRUE(site.bStart());
    CTestCentralSystem cs2;
    CScriptedUnit unit2;
    CChargePointRig rig2("SN-TWO");
    ASSERT_TRUE(cs2.bRunning() && unit2.bStart());
    rig2.Configure(cs2.iPort(), false, "/ocpp/SN-TWO");
    ASSERT_TRUE(rig2.bConnectLink(unit2));
    ASSERT_TRUE(rig2.bStartSession());
    ASSERT_TRUE(bWaitUntil([&] { return rig2.Client().bGetOcppConnected(); }, 5000));
    site.shell.Clear();

    const char* szFrame =
        R"([2,"u-1","UpdateFirmware",{"location":"http://cs:80/box.zip","retrieveDate":"2020-01-01T00:00:00Z"}])";
    ASSERT_TRUE(site.cs.bSendText(szFrame));
    ASSERT_TRUE(cs2.bSendText(szFrame));
    auto bEnded = [](CTestCentralSystem& cs)
    {
        std::vector<std::string> v = Statuses(cs, "FirmwareStatusNotification");
        return !v.empty() && v.back() != "Downloading" && v.back() != "Downloaded" &&
               v.back() != "Installing";
    };
    ASSERT_TRUE(site.cs.bWaitFor([&] { return bEnded(site.cs) && bEnded(cs2); }, 5000));
    std::vector<std::string> a = Statuses(site.cs, "FirmwareStatusNotification");
    std::vector<std::string> b = Statuses(cs2, "FirmwareStatusNotification");
    const std::vector<std::string> installed = {"Downloading", "Downloaded", "Installing", "Installed"};
    const std::vector<std::string> refused = {"DownloadFailed"};
    EXPECT_TRUE((a == installed && b == refused) || (a == refused && b == installed));
    // One download, one installation, one after the other.
    std::vector<std::string> commands = site.shell.Commands();
    ASSERT_EQ(5u, commands.size());
    EXPECT_EQ(0u, commands[0].find("curl "));
    EXPECT_EQ(0u, commands[4].find("echo \"cd "));
    for (const CTestCentralSystem::CFrame& f : cs2.Calls())
        CSchemaRecorder::Get().RecordPayload(f.json[2].asString(), "req", f.json[3]);
}

// A job of another unit holds the box's update files: a job waits for them
// no longer than a transfer may last, then gives up without downloading.
TEST(FirmwareUpdate, AJobWaitsForTheSharedFilesNoLongerThanOneTransfer)
{
    CFirmwareSite site;
    ASSERT_TRUE(site.bStart());
    CUpdateFilesLock::SetWaitLimitMs(100);
    {
        CUpdateFilesLock held;
        ASSERT_TRUE(held.bOwns());
        site.shell.Clear();
        std::vector<std::string> statuses;
        site.Update("http://cs:80/fw.sfb", statuses);
        EXPECT_EQ(std::vector<std::string>{"DownloadFailed"}, statuses);
        EXPECT_TRUE(site.shell.Commands().empty());
    }
    CUpdateFilesLock::SetWaitLimitMs(-1);
    // Free again: the next job downloads.
    site.shell.Clear();
    std::vector<std::string> statuses;
    site.Update("http://cs:80/fw.sfb", statuses);
    EXPECT_EQ(std::vector<std::string>{szDownloadCommand(site.root.Path() + "/tmp/KLX2.sfb", "http://cs:80/fw.sfb")},
              site.shell.Commands());
}

// A charge point's jobs wait their turn in a bounded queue: while one job
// runs (its upload held at a gate here), JOB_QUEUE_MAX more wait; a request
// beyond them is answered at once, reported as failed and runs nothing.
TEST(FirmwareJobs, RequestsBeyondTheQueueAreAnsweredAsFailedAtOnce)
{
    CRequestSite site;
    const std::string szGate = site.root.Path() + "/gate";
    const std::string szStarted = site.root.Path() + "/started";
    const std::string szCurl = site.root.Path() + "/gated-curl";
    {
        std::ofstream script(szCurl);
        script << "#!/bin/sh\n: > " << szStarted << "\nwhile [ ! -e " << szGate
               << " ]; do /bin/sleep 0.01; done\n";
    }
    chmod(szCurl.c_str(), 0755);
    site.shell.ExecuteWithTools({"iptables", "tar"});
    site.shell.LinkRealTool("curl", szCurl);
    ASSERT_TRUE(site.bStart());
    ASSERT_TRUE(site.cs.bSendText(R"([2,"first","GetDiagnostics",{"location":"ftp://h/up"}])"));
    ASSERT_TRUE(bWaitUntil([&] { return access(szStarted.c_str(), F_OK) == 0; }, 5000));

    // The queued ones, then diagnostics and firmware requests beyond them.
    const int iQueued = CWebSocketClient::JOB_QUEUE_MAX;
    const int iBeyond = 6;
    std::vector<std::string> ids;
    for (int i = 0; i < iQueued + iBeyond; i++)
    {
        bool bFirmware = i >= iQueued && i % 2 == 1;
        ids.push_back((bFirmware ? "f-" : "d-") + std::to_string(i));
        const std::string szFrame =
            bFirmware ? R"([2,")" + ids.back() +
                            R"(","UpdateFirmware",{"location":"http://cs:80/fw.sfb","retrieveDate":"2020-01-01T00:00:00Z"}])"
                      : R"([2,")" + ids.back() + R"(","GetDiagnostics",{"location":"ftp://h/up"}])";
        ASSERT_TRUE(site.cs.bSendText(szFrame));
    }
    auto answer = [&](const std::string& szId)
    {
        for (const CTestCentralSystem::CFrame& f : site.cs.Frames())
            if (f.json[0].asInt() == 3 && f.json[1].asString() == szId) return f.json[2];
        return Json::Value();
    };
    ASSERT_TRUE(site.cs.bWaitFor(
        [&]
        {
            for (int i = iQueued; i < iQueued + iBeyond; i++)
                if (answer(ids[i]).isNull()) return false;
            return site.cs.Calls("DiagnosticsStatusNotification").size() == 1u + iBeyond / 2 &&
                   site.cs.Calls("FirmwareStatusNotification").size() == static_cast<size_t>(iBeyond / 2);
        },
        5000));
    for (int i = 0; i < iQueued; i++)
        EXPECT_TRUE(answer(ids[i]).isNull()) << ids[i] << " waits its turn";
    for (int i = iQueued; i < iQueued + iBeyond; i++)
        EXPECT_EQ(Json::Value(Json::objectValue), answer(ids[i])) << ids[i] << ": no file will come";
    EXPECT_EQ((std::vector<std::string>{"Uploading", "UploadFailed", "UploadFailed", "UploadFailed"}),
              Statuses(site.cs, "DiagnosticsStatusNotification"));
    EXPECT_EQ(std::vector<std::string>(iBeyond / 2, "DownloadFailed"), Statuses(site.cs, "FirmwareStatusNotification"));

    // The gate opens: the first job and the queued ones run, in order.
    std::ofstream(szGate).close();
    ASSERT_TRUE(site.cs.bWaitForCalls("DiagnosticsStatusNotification", 4u + 2u * (1 + iQueued) - 1, 10000));
    for (int i = 0; i < iQueued; i++)
        EXPECT_TRUE(answer(ids[i]).isMember("fileName")) << ids[i];
    std::vector<std::string> expected = {"Uploading", "UploadFailed", "UploadFailed", "UploadFailed", "Uploaded"};
    for (int i = 0; i < iQueued; i++)
    {
        expected.push_back("Uploading");
        expected.push_back("Uploaded");
    }
    EXPECT_EQ(expected, Statuses(site.cs, "DiagnosticsStatusNotification"));
    size_t lUploads = 0;
    for (const std::string& c : site.shell.Commands())
        lUploads += c.find("| curl ") != std::string::npos;
    EXPECT_EQ(1u + iQueued, lUploads);
}

// The unit's HTTP upload interface is this test's server while it lives.
struct CUnitHttp
{
    CTestHttpServer server;
    CUnitHttp() { CSocketClientChargePoint::m_iPortHttp = server.iPort(); }
    ~CUnitHttp() { CSocketClientChargePoint::m_iPortHttp = 80; }
    std::vector<CTestHttpServer::CRequest> Uploads() { return server.Requests(); }
};

void WriteFile(const std::string& szPath, const std::string& szContent)
{
    Velmor::iMakeDirectory(szPath.substr(0, szPath.rfind('/')), 0755);
    std::ofstream(szPath) << szContent;
}

// Controller and LED-matrix images are downloaded, then handed to the unit
// over its HTTP interface; the unit reports the rest itself, so nothing is
// notified unless the download or the hand-over failed.
TEST(FirmwareUpdate, ControllerImagesAreHandedToTheUnit)
{
    struct Case
    {
        const char* szName;
        const char* szLocation;
        const char* szFile; // the downloaded file (made here: the download is recorded only)
        int iCurlExit;
        const char* szUri; // where the unit gets it (null: not handed over)
        std::vector<std::string> vStatuses;
    };
    const Case cases[] = {
        {"controller", "http://cs:80/fw/KLX2_MK2B.sfb", "KLX2.sfb", 0, "/update/KLX2_api_rest", {}},
        {"LED matrix, upper case",
         "https://u:p@cs/m.BIN",
         "ledmatrix.bin",
         0,
         "/update/matrice_led_api_rest",
         {}},
        {"download fails", "http://cs:80/fw.SFB", "KLX2.sfb", 28, nullptr, {"DownloadFailed"}},
        {"hand-over fails", "http://cs:80/fw.sfb", nullptr, 0, nullptr, {"DownloadFailed"}},
    };
    CUnitHttp unitHttp;
    CFirmwareSite site;
    ASSERT_TRUE(site.bStart());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        site.shell.Clear();
        unlink((site.shell.Dir() + "/exit-codes").c_str());
        site.shell.Script(c.iCurlExit, "curl");
        const std::string szImage = std::string("image of ") + c.szName;
        unlink((site.root.Path() + "/tmp/KLX2.sfb").c_str());
        unlink((site.root.Path() + "/tmp/ledmatrix.bin").c_str());
        if (c.szFile) WriteFile(site.root.Path() + "/tmp/" + c.szFile, szImage);
        size_t lUploads = unitHttp.Uploads().size();
        std::vector<std::string> statuses;
        EXPECT_EQ(Json::Value(Json::objectValue), site.Update(c.szLocation, statuses));
        EXPECT_EQ(c.vStatuses, statuses);
        const std::string szTarget = site.root.Path() + "/tmp/" + (c.szFile ? c.szFile : "KLX2.sfb");
        EXPECT_EQ(std::vector<std::string>{szDownloadCommand(szTarget, c.szLocation)}, site.shell.Commands());
        std::vector<CTestHttpServer::CRequest> uploads = unitHttp.Uploads();
        if (!c.szUri)
        {
            // A failed download is never handed over (a missing file is
            // refused by the upload itself).
            if (c.iCurlExit != 0)
            {
                EXPECT_EQ(lUploads, uploads.size());
            }
            continue;
        }
        ASSERT_EQ(lUploads + 1, uploads.size());
        EXPECT_EQ("PATCH", uploads.back().szMethod);
        EXPECT_EQ(c.szUri, uploads.back().szUri);
        EXPECT_EQ(szImage, uploads.back().szBody);
    }
}

// Two charge points update their units at once: one job at a time downloads
// and hands over, so neither hands over the other's download.
TEST(FirmwareUpdate, ImagesForTwoUnitsAreFetchedAndHandedOverOneJobAfterTheOther)
{
    CUnitHttp unitHttp;
    CFirmwareSite site;
    const std::string szTrace = site.root.Path() + "/curl-trace";
    const std::string szSlowCurl = site.root.Path() + "/slow-curl";
    {
        std::ofstream script(szSlowCurl);
        script << "#!/bin/sh\necho start >> " << szTrace << "\n/bin/sleep 0.2\necho end >> " << szTrace
               << "\n";
    }
    chmod(szSlowCurl.c_str(), 0755);
    site.shell.ExecuteWithTools({"iptables"});
    site.shell.LinkRealTool("curl", szSlowCurl);
    WriteFile(site.root.Path() + "/tmp/ledmatrix.bin", "matrix image");
    ASSERT_TRUE(site.bStart());
    CTestCentralSystem cs2;
    CScriptedUnit unit2;
    CChargePointRig rig2("SN-TWO");
    ASSERT_TRUE(cs2.bRunning() && unit2.bStart());
    rig2.Configure(cs2.iPort(), false, "/ocpp/SN-TWO");
    ASSERT_TRUE(rig2.bConnectLink(unit2));
    ASSERT_TRUE(rig2.bStartSession());
    ASSERT_TRUE(bWaitUntil([&] { return rig2.Client().bGetOcppConnected(); }, 5000));

    const char* szFrame =
        R"([2,"u-1","UpdateFirmware",{"location":"http://cs:80/matrix.bin","retrieveDate":"2020-01-01T00:00:00Z"}])";
    ASSERT_TRUE(site.cs.bSendText(szFrame));
    ASSERT_TRUE(cs2.bSendText(szFrame));
    ASSERT_TRUE(bWaitUntil([&] { return unitHttp.Uploads().size() == 2; }, 5000));
    std::ifstream trace(szTrace);
    std::string szLine, szAll;
    while (std::getline(trace, szLine))
        szAll += szLine + " ";
    EXPECT_EQ("start end start end ", szAll);
    EXPECT_TRUE(Statuses(site.cs, "FirmwareStatusNotification").empty());
    EXPECT_TRUE(Statuses(cs2, "FirmwareStatusNotification").empty());
}

// The files that hold secrets stay out of the archive.
const std::vector<std::string> ARCHIVE_EXCLUDES = {"--exclude=zolt/bdd.dat*", "--exclude=zolt/database",
                                                   "--exclude=zolt/conf/http.digest*"};

std::string szDiagnosticsCommand(const std::string& szRoot, const std::string& szTarget)
{
    std::string szExcludes;
    for (const std::string& e : ARCHIVE_EXCLUDES)
        szExcludes += "'" + e + "' ";
    return "tar chzf - " + szExcludes + "-C " + szRoot + "/var log -C " + szRoot + "/var zolt | curl " +
           TRANSFER_OPTIONS + " " + TRANSFER_BOUNDS + " -T - -- " + szTarget;
}

// GetDiagnostics: the answer names the file, then "Uploading" and
// "Uploaded" or "UploadFailed".
TEST(Diagnostics, UploadIsAnnouncedAndReported)
{
    struct Case
    {
        const char* szName;
        std::string szPayload;
        int iCurlExit;
        bool bNamed; // the answer names a file
        std::vector<std::string> vStatuses;
        bool bRuns; // the upload command runs
    };
    const Case cases[] = {
        {"uploaded",
         R"({"location":"ftp://u:p@logs.example:21/up"})",
         0,
         true,
         {"Uploading", "Uploaded"},
         true},
        {"upload fails",
         R"({"location":"ftp://logs.example/up"})",
         6,
         true,
         {"Uploading", "UploadFailed"},
         true},
        {"location refused",
         R"({"location":"logs.example/up"})",
         0,
         true,
         {"Uploading", "UploadFailed"},
         false},
        // Answered with a CALLERROR, no job (with CALLERRORs off, the
        // barrier of CFirmwareSite: a job that notifies "UploadFailed").
        {"undecodable", R"({"location":["x"]})", 0, false, {}, false},
    };
    const std::regex fileName(R"(logs_\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\.tar\.gz)");
    CRequestSite site;
    ASSERT_TRUE(site.bStart());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        site.shell.Clear();
        unlink((site.shell.Dir() + "/exit-codes").c_str());
        site.shell.Script(c.iCurlExit, "-T - --");
        size_t before = site.cs.Calls("DiagnosticsStatusNotification").size();
        Json::Value answer = site.Call("GetDiagnostics", c.szPayload);
        ASSERT_TRUE(
            site.cs.bWaitForCalls("DiagnosticsStatusNotification", before + c.vStatuses.size(), 5000));
        std::vector<std::string> all = Statuses(site.cs, "DiagnosticsStatusNotification");
        EXPECT_EQ(c.vStatuses, std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()));
        EXPECT_EQ(c.bNamed, answer.isMember("fileName"));
        if (!c.bNamed)
        {
            EXPECT_EQ("TypeConstraintViolation", answer["errorCode"].asString());
        }
        std::vector<std::string> commands = site.shell.Commands();
        if (!c.bRuns)
        {
            EXPECT_TRUE(commands.empty());
            continue;
        }
        const std::string szFile = answer["fileName"].asString();
        EXPECT_TRUE(std::regex_match(szFile, fileName)) << szFile;
        const std::string szLocation = ParseJson(c.szPayload)["location"].asString();
        EXPECT_EQ(std::vector<std::string>{szDiagnosticsCommand(site.root.Path(),
                                                                "'" + szLocation + "/" + szFile + "'")},
                  commands);
    }
    EXPECT_LT(site.iAnswerIndex("cs-1"), iFirstCall(site.cs, "DiagnosticsStatusNotification"));
}

// The diagnostics upload, archived by the real tar from a board's files and
// received whole: the logs and histories are in it, the files that hold
// secrets are not.
TEST(Diagnostics, TheArchiveHoldsNoSecret)
{
    CRequestSite site;
    const std::string szReceived = site.root.Path() + "/received.tar.gz";
    const std::string szCurl = site.root.Path() + "/receiving-curl";
    {
        std::ofstream script(szCurl);
        script << "#!/bin/sh\n/bin/cat > " << szReceived << "\n";
    }
    chmod(szCurl.c_str(), 0755);
    site.shell.ExecuteWithTools({"iptables"});
    for (const char* szTool : {"tar", "gzip"})
    {
        std::string szPath = std::string("/usr/bin/") + szTool;
        if (access(szPath.c_str(), X_OK) != 0) szPath = std::string("/bin/") + szTool;
        site.shell.LinkRealTool(szTool, szPath);
    }
    site.shell.LinkRealTool("curl", szCurl);
    CBoardFiles::Write(site.root.Path());
    CSecretFiles::SetHttpAuthFile(site.root.Path() + CBoardFiles::szCustomAuthFile());
    ASSERT_TRUE(site.bStart());
    site.Call("GetDiagnostics", R"({"location":"ftp://logs.example/up"})");
    bool bNotified = site.cs.bWaitForCalls("DiagnosticsStatusNotification", 2, 10000);
    CSecretFiles::SetHttpAuthFile("");
    ASSERT_TRUE(bNotified);
    EXPECT_EQ((std::vector<std::string>{"Uploading", "Uploaded"}), Statuses(site.cs, "DiagnosticsStatusNotification"));
    std::vector<std::string> members = CBoardFiles::Members(szReceived);
    EXPECT_EQ(std::vector<std::string>(), CBoardFiles::Faults(members)) << ::testing::PrintToString(members);
}

// A diagnostics location is one inert argument of the transfer tool with the
// file name at its end, or it is refused and nothing runs: another scheme
// (curl would write the archive over a file of the box), a query or a
// fragment (the name would land there and the tool write to the location
// alone), characters no URI holds.
TEST(Diagnostics, HostileLocationsAreOneInertArgumentOrRefused)
{
    struct Case
    {
        std::string szLocation;
        bool bRefused;
    };
    const Case cases[] = {
        {"ftp://h:21/x';id;'$(id)&&id", false},
        {"HTTPS://h/up", false},
        {"file://ROOT/var/zolt/bdd.dat#", true},
        {"file:///ROOT/var/zolt/bdd.dat#", true},
        {"FILE:///ROOT/var/zolt/bdd.dat#", true},
        {"ftp://h:21/x#", true},
        {"ftp://h:21/x?", true},
        {"http://h/upload.php?name=", true},
        {"ftp://h:21/x';touch ROOT/MARK;'$(id)`id`", true},
        {"dict://h:2628/x", true},
        {"gopher://h:70/_x", true},
        {"scp://u:p@h/ROOT/MARK", true},
        {"smb://h/s", true},
        {"telnet://h:23", true},
        {"ldap://h/x", true},
        {"-T/etc/shadow ftp://h/x", true},
    };
    CRequestSite site;
    site.shell.ExecuteWithTools({"iptables", "tar", "curl", "touch", "id"});
    ASSERT_TRUE(site.bStart());
    const std::string szVar = site.root.Path() + "/var";
    for (const Case& c : cases)
    {
        const std::string szLocation = szReplaceRoot(c.szLocation, site.root.Path());
        SCOPED_TRACE(szLocation);
        site.shell.Clear();
        size_t before = site.cs.Calls("DiagnosticsStatusNotification").size();
        Json::Value request;
        request["location"] = szLocation;
        Json::Value answer = site.Call("GetDiagnostics", Velmor::szJsonToText(request));
        ASSERT_TRUE(site.cs.bWaitForCalls("DiagnosticsStatusNotification", before + 2, 5000));
        std::vector<std::string> all = Statuses(site.cs, "DiagnosticsStatusNotification");
        EXPECT_EQ((std::vector<std::string>{"Uploading", c.bRefused ? "UploadFailed" : "Uploaded"}),
                  std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()));
        std::vector<std::vector<std::string>> calls = site.shell.ToolCalls();
        if (c.bRefused)
        {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(2u, calls.size());
        // The two ends of the pipe run side by side: in either order.
        std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a[0] > b[0]; });
        std::vector<std::string> tar = {"tar", "chzf", "-"};
        tar.insert(tar.end(), ARCHIVE_EXCLUDES.begin(), ARCHIVE_EXCLUDES.end());
        tar.insert(tar.end(), {"-C", szVar, "log", "-C", szVar, "zolt"});
        EXPECT_EQ(tar, calls[0]);
        std::vector<std::string> upload = Words("curl " + TRANSFER_OPTIONS + " " + TRANSFER_BOUNDS + " -T - --");
        // The scheme goes to the tool in lower case, the file name last.
        std::string szUrl = szLocation;
        for (size_t i = 0; i < szUrl.find("://"); i++)
            szUrl[i] = static_cast<char>(tolower(static_cast<unsigned char>(szUrl[i])));
        upload.push_back(szUrl + "/" + answer["fileName"].asString());
        EXPECT_EQ(upload, calls[1]);
    }
    EXPECT_NE(0, access((site.root.Path() + "/MARK").c_str(), F_OK));
}

} // namespace
