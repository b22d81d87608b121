// The manager's HTTP server over real HTTP on a loopback port: the data-model
// REST interface on an in-process database, the maintenance routes with the
// recording shell, and the software upload. Paths live under a temporary
// root; every command goes to the recording shell (or, where a test says
// so, runs for real with only the tools it names).
#include "ArchiveTestSupport.h"
#include "HttpTestClient.h"
#include "ShellStubRecorder.h"

#include "PtyPeer.h"
#include "TempDir.h"

#include "database/CDMDataBase.h"
#include "shared/CSecretFiles.h"
#include "web/CHTTPServerSI.h"
#include "web/CHttpPasswordFile.h"
#include "web/HttpDigest.h"
#include "web/RequestRules.h"
#include "web/WebHelpers.h"

#include <libVelmor/CClock.h>
#include <libVelmor/CFileConfig.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/StringUtils.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <civetweb.h>

#include <chrono>
#include <fstream>
#include <ftw.h>
#include <regex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>

using ZoltTest::CBoardFiles;
using ZoltTest::CHttpAnswer;
using ZoltTest::CHttpConnection;
using ZoltTest::HttpRequest;

namespace
{

// Serial of the one charge point the suite puts in the database; it is also that charge point's
// name and label, and the tests build its URIs from it.
const char* const SERIAL = "KLX2-00001";

// Runs a shell command and keeps at most lMax bytes of its output; false
// when it could not be started. *piExit gets pclose's status.
bool bRunCommand(const std::string& szCommand, size_t lMax, std::string& out, int* piExit = nullptr)
{
    // popen runs the command through the shell; a null stream means it could not be started, and
    // out is then left as it was.
    FILE* p = popen(szCommand.c_str(), "r");
    if (!p) return false;
    // The buffer starts at lMax bytes and is cut to what fread returned, so output beyond lMax
    // stays unread in the pipe: with lMax 63 and 100 bytes of output, only the first 63 are kept.
    std::string buffer(lMax, '\0');
    buffer.resize(fread(&buffer[0], 1, lMax, p));
    out = buffer;
    // pclose waits for the command and gives its wait status, which callers either test with
    // WIFEXITED and WEXITSTATUS or compare with 0 for a clean exit 0.
    int iExit = pclose(p);
    if (piExit) *piExit = iExit;
    return true;
}

// State shared by every test of the suite, made once in SetUpTestSuite: the temporary root the
// device paths lie under, the recording shell, the recorder of posted events, the database, and
// the server with the port it listens on.
struct CSite
{
    VelmorTest::TempDir root{"zolt-http"};
    std::unique_ptr<CShellStubRecorder> shell;
    // Counts the save events that the tests wait for; SetUp clears it before each test.
    std::unique_ptr<VelmorTest::MessageRecorder> recorder;
    std::unique_ptr<CDMDataBase> db;
    std::unique_ptr<CHTTPServerSI> server;
    // Stays 0 until SetUpTestSuite has read the port from the running server; SetUp refuses to run
    // a test while it is 0.
    int port = 0;

    // Places an absolute device path under the temporary root, so "/tmp" becomes the root's own
    // tmp directory.
    std::string Path(const std::string& szAbsolute) const { return root.Path() + szAbsolute; }
};

void WriteFile(const std::string& path, const std::string& content)
{
    // Makes the parent directory first, so a file can be written anywhere under the root; the
    // temporary stream is written and closed at the end of the statement.
    Velmor::iMakeDirectory(Velmor::Dirname(path), 0755);
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path)
{
    std::string content;
    // The result of bReadFile is not looked at, so a missing or unreadable file reads as the empty
    // string.
    Velmor::bReadFile(path, content);
    return content;
}

Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    std::string error;
    // A parse failure is not reported; callers only look for the fields they expect, so a wrong
    // body shows up as a failed comparison of those fields.
    Velmor::bJsonParse(text, value, error);
    return value;
}

// The answer's body is its text/plain cause, with a length that covers it.
// The database's refusals give their cause in a JSON error document.
void ExpectPlainCause(const CHttpAnswer& a, const std::string& cause)
{
    EXPECT_EQ("text/plain", a.Header("Content-Type")) << a.szRaw;
    EXPECT_TRUE(a.bHasLength) << a.szRaw;
    EXPECT_EQ(static_cast<long>(a.szBody.size()), a.lLength) << a.szRaw;
    // The raw body is searched unless it parses to an object with a string "cause", in which case
    // only that cause is searched.
    std::string text = a.szBody;
    Json::Value document = ParseJson(a.szBody);
    if (document.isObject() && document["cause"].isString()) text = document["cause"].asString();
    EXPECT_NE(std::string::npos, text.find(cause)) << a.szRaw;
}

// One file part under the fixed boundary that MULTIPART_HEADER announces; the two must be changed
// together.
std::string Multipart(const std::string& field, const std::string& filename, const std::string& data)
{
    return "--XyZbound\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--XyZbound--\r\n";
}
const char* const MULTIPART_HEADER = "Content-Type: multipart/form-data; boundary=XyZbound\r\n";

} // namespace

// One server, database and shell serve every test; each test starts from cleared recordings, but
// the database keeps what earlier tests wrote to it.
class HttpServerTest : public ::testing::Test
{
protected:
    // Shared by all tests; made in SetUpTestSuite and deleted in TearDownTestSuite.
    static CSite* s;

    static void SetUpTestSuite()
    {
        s = new CSite;
        // Set before the clock, shell and server are made: the commands and files the tests expect
        // all lie under this root, so the server takes its device paths from it.
        setenv("ZOLT_ROOT", s->root.Path().c_str(), 1);
        // Deleting a charge point waits 2 s for its threads: scaled down.
        setenv("ZOLT_TIME_SCALE", "20", 1);
        // The clock reads the scale anew, so the variable set just above takes effect.
        Velmor::CClock::ReloadScale();
        s->shell.reset(new CShellStubRecorder());
        // Tools available to the commands a test runs for real; the others
        // (at, rauc, ping, chronyc) only record their arguments.
        s->shell->ExecuteWithTools({"at", "rauc", "ping", "chronyc", "uname"});
        // Each real tool is linked from /usr/bin, or from /bin when /usr/bin has no executable of
        // that name; these are the tools that the log archive and the unzip cases run for real.
        for (const char* tool : {"tar", "gzip", "rm", "mkdir", "unzip", "cat"})
        {
            std::string path = std::string("/usr/bin/") + tool;
            if (access(path.c_str(), X_OK) != 0) path = std::string("/bin/") + tool;
            s->shell->LinkRealTool(tool, path);
        }
        s->recorder.reset(new VelmorTest::MessageRecorder());
        // Both event kinds are counted by SaveAndLogControlPostTheirEvents.
        s->recorder->Watch(Velmor::EVT_DATABASE_SAVE);
        s->recorder->Watch(Velmor::EVT_CONFIG_SAVE);

        // Directories that the commands write into or list: cmd.log in /tmp, the logs, the
        // password file under /var/zolt, the unpacked packages, and the interface files the route
        // configuration edits.
        for (const char* dir : {"/tmp", "/var/log", "/var/zolt", "/var/update", "/etc/network/interfaces.d"})
            Velmor::iMakeDirectory(s->Path(dir), 0755);
        // The document root's index and the upload page's own files, read back by
        // StaticPagesAndTheUploadPage.
        WriteFile(s->Path("/opt/zolt/www/zolt-manager/index.html"), "<html>site</html>");
        WriteFile(s->Path("/opt/zolt/www/zolt-manager/update/update.html"), "<html>upload</html>");
        WriteFile(s->Path("/opt/zolt/www/zolt-manager/update/update.css"), "body{}");

        s->db.reset(new CDMDataBase(nullptr, "db", 64));
        // The list makes the object, the object is filled, and only then is it added; its label is
        // set after the add.
        CDMConfigChargePoint* cp = s->db->m_DMConfig.m_DMListChargePoint.pNewObject();
        cp->m_SerialNumber.SetVal(SERIAL);
        cp->m_Name.SetVal(SERIAL);
        s->db->m_DMConfig.m_DMListChargePoint.iAdd(cp);
        cp->SetLabel(SERIAL);
        // One id tag, so that idTagInfoList is not empty; WritesAreReadBack appends its own
        // element after it.
        s->db->m_DMIdTagInfoList.pAddIdTag("SITE0001", 0, "", "Accepted");

        // The suite's server serves its requests without authentication
        // (the protection has tests of its own, below).
        Velmor::CFileConfig config;
        // Port 0 leaves the choice of a free port to the server; the port actually taken is read
        // back once it runs.
        config.SetParameterNoSave("PORT_HTTP", 0);
        config.SetParameter("HTTP_AUTH", "off");
        s->server.reset(new CHTTPServerSI(nullptr, "CHTTPServerSI", *s->db));
        s->server->Configure(config);
        // iCreateThread gives 0 once the server has started. An ASSERT here only leaves this setup
        // function, so SetUp checks the port again before each test.
        ASSERT_EQ(0, s->server->iCreateThread(true, 10000));
        s->port = s->server->iGetPort();
        ASSERT_GT(s->port, 0);
    }

    static void TearDownTestSuite()
    {
        // The network settings are one instance for the whole process.
        CDMConfig::m_DMConfigNetwork.m_DefaultInterface.SetVal(CDMConfigNetwork::eLan);
        // The server is stopped and freed before the database, which it was given by reference
        // when it was made.
        if (s->server) s->server->iStop(true, false);
        s->server.reset();
        s->db.reset();
        s->recorder.reset();
        s->shell.reset();
        // The environment and the clock scale are restored, so later suites in the process run at
        // the normal time.
        unsetenv("ZOLT_ROOT");
        unsetenv("ZOLT_TIME_SCALE");
        Velmor::CClock::ReloadScale();
        delete s;
        s = nullptr;
    }

    void SetUp() override
    {
        // Fails every test at once when the suite setup got no port.
        ASSERT_TRUE(s && s->port > 0);
        // The run-for-real switch and the scripted exit codes of the previous test are removed, so
        // each test starts with commands only recorded until it scripts or enables otherwise.
        unlink((s->shell->Dir() + "/exit-codes").c_str());
        unlink((s->shell->Dir() + "/execute").c_str());
        s->shell->Clear();
        s->recorder->Clear();
    }

    // Commands run for real from here on, through the tools of the suite.
    static void ExecuteCommands() { std::ofstream(s->shell->Dir() + "/execute") << "1\n"; }

    static CHttpAnswer Send(const std::string& request, int timeoutMs = 10000)
    {
        // Each helper opens a fresh connection per request; tests that need a kept-alive
        // connection hold a CHttpConnection themselves.
        CHttpConnection c(s->port);
        return c.Exchange(request, timeoutMs);
    }
    static CHttpAnswer Get(const std::string& uri) { return Send(HttpRequest("GET", uri)); }
    static CHttpAnswer Put(const std::string& uri, const std::string& body)
    {
        return Send(HttpRequest("PUT", uri, body));
    }
    static CHttpAnswer Post(const std::string& uri, const std::string& body = "")
    {
        return Send(HttpRequest("POST", uri, body));
    }
    static CHttpAnswer Delete(const std::string& uri) { return Send(HttpRequest("DELETE", uri)); }
    // The JSON of a 200 answer.
    static Json::Value Read(const std::string& uri)
    {
        CHttpAnswer a = Get(uri);
        // An expectation, not an assertion: a failed read still returns whatever the body parses
        // to, with the uri and the raw answer in the failure message.
        EXPECT_EQ(200, a.iStatus) << uri << "\n" << a.szRaw;
        return ParseJson(a.szBody);
    }
    static std::vector<std::string> Commands() { return s->shell->Commands(); }
    // The temporary root, which prefixes every path the server's commands and files use.
    static std::string Root() { return s->root.Path(); }
};

CSite* HttpServerTest::s = nullptr;

TEST_F(HttpServerTest, RequestChecksAnswerAtOnceWithTheirCause)
{
    struct Case
    {
        const char* name;
        std::string request;
        int status;
        const char* cause;
    } cases[] = {
        {"HTTP/1.0", HttpRequest("GET", "/db/config", "", "", true, "HTTP/1.0"), 505, "HTTP/1.1 only"},
        {"GET with a body", HttpRequest("GET", "/db/config", "{}"), 400, "GET takes no body"},
        {"GET with a chunked body",
         "GET /db/config HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400,
         "GET takes no body"},
        {"DELETE with a body", HttpRequest("DELETE", "/db/config/listChargePoint/KLX2-00001", "{}"), 400,
         "DELETE takes no body"},
        {"PUT of length 0", HttpRequest("PUT", "/db/config/smartCharging", ""), 400,
         "PUT with an empty body"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CHttpAnswer a = Send(c.request);
        EXPECT_EQ(c.status, a.iStatus) << a.szRaw;
        // The status line is compared whole, so its reason phrase must come from the same table
        // that pszHttpStatusText reads.
        EXPECT_EQ(std::string("HTTP/1.1 ") + std::to_string(c.status) + " " + pszHttpStatusText(c.status),
                  a.szStatusLine);
        ExpectPlainCause(a, c.cause);
    }
    // Setup added one charge point, and the refused DELETE named it.
    EXPECT_EQ(1u, s->db->m_DMConfig.m_DMListChargePoint.iGetSize()) << "the refused DELETE deleted nothing";
}

// The read stamps the time of reading into "currentTime"; two reads may fall on
// either side of a second, so the comparison leaves those values out.
static std::string WithoutReadTime(const std::string& szJson)
{
    // Compiled once for all calls; the value is blanked rather than removed, so both sides keep
    // the same key.
    static const std::regex time("\"currentTime\":\"[^\"]*\"");
    return std::regex_replace(szJson, time, "\"currentTime\":\"\"");
}

TEST_F(HttpServerTest, DepthLimitsTheRead)
{
    std::string depth2, full;
    // The expected bodies come from the database itself, at depth 2 and at depth 1000, which is
    // taken as the full tree; the size check makes sure the two really differ.
    ASSERT_EQ(200, s->db->iMoRead("/db", &depth2, "", 2));
    ASSERT_EQ(200, s->db->iMoRead("/db", &full, "", 1000));
    ASSERT_LT(depth2.size(), full.size());
    // The parameter name is read without regard to case and only as the first query parameter. A
    // negative, non-numeric or overflowing value, a depth after another parameter, or no query at
    // all gives the full read.
    struct Case
    {
        const char* query;
        const std::string& expected;
    } cases[] = {
        {"?depth=2", depth2}, {"?DEPTH=2", depth2},         {"?depth=2&x=1", depth2}, {"?depth=-1", full},
        {"?depth=two", full}, {"?depth=99999999999", full}, {"?x=1&depth=2", full},   {"", full},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.query);
        CHttpAnswer a = Get(std::string("/db") + c.query);
        EXPECT_EQ(200, a.iStatus);
        // The server puts "\r\n" before the JSON it reads from the database.
        EXPECT_EQ("\r\n" + WithoutReadTime(c.expected), WithoutReadTime(a.szBody));
    }
}

TEST_F(HttpServerTest, SuccessAnswerEndsWhereItsBodyEnds)
{
    std::string expected;
    ASSERT_EQ(200, s->db->iMoRead("/db/config/smartCharging", &expected, "", 1000));
    CHttpConnection c(s->port);
    // Three exchanges on one connection: each answer must end exactly at its Content-Length for
    // the next request to be read.
    for (int i = 0; i < 3; i++)
    {
        CHttpAnswer a = c.Exchange(HttpRequest("GET", "/db/config/smartCharging"), 5000);
        ASSERT_EQ(200, a.iStatus) << a.szRaw;
        // The header is compared byte for byte. Content-Length is the JSON length plus 2 for the
        // leading "\r\n", so 100 bytes of JSON give 102.
        EXPECT_EQ("HTTP/1.1 200 OK\r\nConnection: TE\r\nCache-Control: "
                  "max-age=0\r\nContent-Type: application/json\r\nHost: zolt-manager\r\nContent-Length: " +
                      std::to_string(expected.size() + 2) + "\r\n\r\n",
                  a.szHeader);
        EXPECT_EQ("\r\n" + expected, a.szBody);
        EXPECT_FALSE(a.bPeerClosed) << "the connection stays open for the next request";
    }

    // curl takes both answers from one connection and finishes without
    // waiting for the connection to close: an answer that did not end where
    // its body ends would hold it to its --max-time (exit 28).
    std::string url = "http://127.0.0.1:" + std::to_string(s->port) + "/db/config/smartCharging";
    std::string out;
    int iExit = -1;
    // The -w format prints each transfer's status and count of new connections, so "200 1" then
    // "200 0" means the second request reused the first connection; at most 255 bytes of output
    // are kept.
    ASSERT_TRUE(bRunCommand("curl -sS --max-time 20 -w '%{http_code} %{num_connects}\\n' " + url +
                                " -o /dev/null " + url + " -o /dev/null 2>&1",
                            255, out, &iExit));
    EXPECT_EQ(0, iExit);
    EXPECT_EQ(std::string("200 1\n200 0\n"), out);
}

// curl ends at once on the upload answers, which give no length and end the
// connection (the error one even starts its header lines with a blank): a
// curl left waiting would end on its --max-time (exit 28).
TEST_F(HttpServerTest, CurlEndsOnAnswersThatCloseTheConnection)
{
    // unzip is scripted to exit 9, so the zip upload fails and gets its error answer.
    s->shell->Script(9, "unzip");
    std::string base = "http://127.0.0.1:" + std::to_string(s->port);
    struct Case
    {
        const char* args;
        const char* statusLine;
    } cases[] = {
        {"-X PUT --data-binary notazip /update/zip", "HTTP/1.1 400 ERR_INSTALL_FAILURE"},
        {"-X PUT --data-binary stored /update/pool", "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        // The args end with the target path, which the last space splits off. "-X PUT
        // --data-binary notazip /update/zip" gives the options and "/update/zip", and the path is
        // appended to the base URL.
        size_t slash = args.rfind(' ');
        std::string command = "curl -sS -i --max-time 20 -H 'X-Requested-With: curl' " + args.substr(0, slash) + " " + base +
                              args.substr(slash + 1) + " 2>/dev/null";
        std::string out;
        int iExit = -1;
        ASSERT_TRUE(bRunCommand(command, 511, out, &iExit));
        // With -i the status line comes first in curl's output.
        EXPECT_EQ(0u, out.find(c.statusLine)) << out;
        // WEXITSTATUS only means something when curl exited normally, hence the assertion before
        // it.
        ASSERT_TRUE(WIFEXITED(iExit));
        EXPECT_NE(28, WEXITSTATUS(iExit)) << "no wait for a time-out";
    }
}

// An installer's upload with curl: a file of 300 kB sent with "curl -T"
// (a PUT announcing "Expect: 100-continue") is stored whole without curl
// waiting for the continue it asks for: told to wait 300 s for it, ten
// times its --max-time, curl would end on the latter (exit 28).
TEST_F(HttpServerTest, CurlUploadsAFile)
{
    std::string image;
    // 307200 bytes that cycle through the letters in steps of 7 modulo 26, so a store that was
    // shifted or cut short would not compare equal.
    for (int i = 0; i < 300 * 1024; i++)
        image += static_cast<char>('A' + (i * 7) % 26);
    std::string local = s->shell->Dir() + "/image.bin";
    WriteFile(local, image);
    std::string command = "curl -sS -o /dev/null -w '%{http_code}' --max-time 30 --expect100-timeout 300 -H "
                          "'Expect: 100-continue' -H 'X-Requested-With: curl' -T " +
                          local + " http://127.0.0.1:" + std::to_string(s->port) + "/update/pool";
    std::string out;
    int iExit = -1;
    ASSERT_TRUE(bRunCommand(command, 63, out, &iExit));
    EXPECT_EQ("200", out);
    EXPECT_EQ(0, iExit) << "curl waited for its continue";
    // The pool target stores the whole body at the upload path that the zip target also uses.
    EXPECT_TRUE(ReadFile(Root() + "/tmp/update_file.zip") == image);
}

TEST_F(HttpServerTest, WritesAreReadBack)
{
    // Configuration: the smart-charging record and the network settings.
    EXPECT_EQ(200, Put("/db/config/smartCharging", R"({"currentMaxHC_L1":40,"strategy":"fifo"})").iStatus);
    Json::Value sc = Read("/db/config/smartCharging");
    EXPECT_EQ(40, sc["currentMaxHC_L1"].asInt());
    EXPECT_EQ("fifo", sc["strategy"].asString());
    EXPECT_EQ(200, Put("/db/config/network", R"({"interface":2})").iStatus);
    EXPECT_EQ(2, Read("/db/config/network?depth=1")["interface"].asInt());

    // A charge point.
    std::string cpUri = std::string("/db/config/listChargePoint/") + SERIAL;
    EXPECT_EQ(200, Put(cpUri, R"({"description":"hall B","name":"Bay 4"})").iStatus);
    Json::Value cp = Read(cpUri);
    EXPECT_EQ("hall B", cp["description"].asString());
    EXPECT_EQ("Bay 4", cp["name"].asString());
    EXPECT_EQ(SERIAL, cp["serialNumber"].asString());

    // A list element: added by a POST, changed by a PUT, deleted.
    size_t before = s->db->m_DMIdTagInfoList.iGetSize();
    CHttpAnswer added =
        Post("/db/idTagInfoList",
             R"({"idTag":"BADGE77","idTagInfo":{"status":"Accepted","parentIdTag":"FLEET"}})");
    EXPECT_EQ(200, added.iStatus) << added.szRaw;
    ASSERT_EQ(before + 1, s->db->m_DMIdTagInfoList.iGetSize());
    std::string element = "/db/idTagInfoList/" + std::to_string(before);
    Json::Value badge = Read(element);
    EXPECT_EQ("BADGE77", badge["idTag"].asString());
    EXPECT_EQ("FLEET", badge["idTagInfo"]["parentIdTag"].asString());
    EXPECT_EQ(200, Put(element, R"({"idTagInfo":{"status":"Blocked"}})").iStatus);
    EXPECT_EQ("Blocked", Read(element)["idTagInfo"]["status"].asString());
    // After the delete, the index names no element, and the read is a 500 whose cause names the
    // path.
    EXPECT_EQ(200, Delete(element).iStatus);
    EXPECT_EQ(before, s->db->m_DMIdTagInfoList.iGetSize());
    CHttpAnswer gone = Get(element);
    EXPECT_EQ(500, gone.iStatus);
    ExpectPlainCause(gone, "no object at " + element);

    // Not an element of a list: nothing deleted, and the answer says so.
    CHttpAnswer refused = Delete("/db/config/smartCharging");
    EXPECT_EQ(500, refused.iStatus);
    ExpectPlainCause(refused, "is not an element of a list");
    EXPECT_EQ(200, Get("/db/config/smartCharging").iStatus);
}

TEST_F(HttpServerTest, RefusedWritesSayWhyAndChangeNothing)
{
    // The charge point's configuration keys, where the "read-only" case writes keys that may not
    // be written.
    std::string keys = std::string("/db/config/listChargePoint/") + SERIAL + "/configOCPP/configurationKey";
    // Far deeper than the stack of the server's threads would hold.
    const std::string deep =
        "{\"currentMaxHC_L1\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Where it can, each write carries a valid field next to the bad one, so the unchanged read
    // afterwards shows that the whole write was refused, not only the bad field.
    struct Case
    {
        const char* name;
        const char* method;
        std::string uri;
        const char* body;
        int status;
        const char* cause;
    } cases[] = {
        {"type", "PUT", "/db/config/smartCharging", R"({"currentMaxHC_L2":50,"currentMaxHC_L1":"forty"})",
         403, "currentMaxHC_L1 : Valeur d’attribut non prévue ou incohérente"},
        {"range", "PUT", "/db/config/smartCharging", R"({"currentMaxHC_L2":50,"currentMaxHC_L1":2})", 403,
         "currentMaxHC_L1 : Valeur d’attribut non prévue ou incohérente"},
        {"read-only", "PUT", keys, R"({"HeartbeatInterval":900,"NumberOfConnectors":9})", 403,
         "Tentative de modification d’un attribut non WRITE (ni W ni WR)"},
        {"not JSON", "PUT", "/db/config/smartCharging", R"({"currentMaxHC_L2":50,"currentMaxHC_L1":)", 403,
         "Syntax"},
        {"not an object", "PUT", "/db/config/smartCharging", "currentMaxHC_L2=50", 403, "Syntax"},
        {"no body", "PUT", "/db/config/smartCharging", nullptr, 403, "Syntax"},
        {"no such object", "PUT", "/db/config/nothing", R"({"a":1})", 500, "no object at /db/config/nothing"},
        {"list element not JSON", "POST", "/db/idTagInfoList", R"({"idTag":"HALF","idTagInfo":)", 403,
         "Syntax"},
        {"list element of the wrong type", "POST", "/db/idTagInfoList",
         R"({"idTag":"HALF","idTagInfo":{"parentIdTag":7}})", 403, "ne correspond pas au type attendu"},
        {"nested 100000 deep", "PUT", "/db/config/smartCharging", deep.c_str(), 400,
         "body refused: JSON nested deeper than 64 levels"},
        {"list element nested 100000 deep", "POST", "/db/idTagInfoList", deep.c_str(), 400,
         "body refused: JSON nested deeper than 64 levels"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string before;
        // The state before the write is read the same way as the state after it, so the comparison
        // covers whatever iMoRead gives for the path, even one with no object.
        s->db->iMoRead(c.uri.c_str(), &before, "", 1000);
        // Without a body: no Content-Length either (an empty body is refused
        // by the checks before it reaches the database).
        CHttpAnswer a = Send(c.body ? HttpRequest(c.method, c.uri, c.body)
                                    : std::string(c.method) + " " + c.uri + " HTTP/1.1\r\nHost: x\r\nX-Requested-With: zolt-tests\r\n\r\n",
                             5000);
        EXPECT_EQ(c.status, a.iStatus) << a.szRaw;
        ExpectPlainCause(a, c.cause);
        std::string after;
        s->db->iMoRead(c.uri.c_str(), &after, "", 1000);
        EXPECT_EQ(before, after) << "nothing of the write was applied";
    }
}

TEST_F(HttpServerTest, BodiesThatCannotBeTakenAreRefused)
{
    std::string before;
    s->db->iMoRead("/db/config/smartCharging", &before, "", 1000);

    // Shorter than announced: the client ends its side after 20 bytes.
    {
        CHttpConnection c(s->port);
        // The request announces 60 bytes but sends only the JSON before its write side is shut, so
        // the server meets the end of input early; the cause counts the bytes received,
        // body.size(), which is 22 here.
        std::string body = R"({"currentMaxHC_L2":51})";
        ASSERT_TRUE(
            c.bSend("PUT /db/config/smartCharging HTTP/1.1\r\nHost: x\r\nX-Requested-With: zolt-tests\r\nContent-Length: 60\r\n\r\n" + body));
        c.ShutdownWrite();
        CHttpAnswer a = c.Read();
        EXPECT_EQ(400, a.iStatus) << a.szRaw;
        ExpectPlainCause(a, std::to_string(body.size()) + " bytes received, 60 announced");
    }
    // Announced beyond the limit: refused before any of it is read.
    {
        CHttpConnection c(s->port);
        // Only the header is sent, with Expect: 100-continue. The server must answer 413 from the
        // announced length alone, then close without sending a 100 Continue.
        CHttpAnswer a =
            c.Exchange("POST /db/config/smartCharging HTTP/1.1\r\nHost: x\r\nX-Requested-With: zolt-tests\r\nExpect: 100-continue\r\n"
                       "Content-Length: " +
                       std::to_string(HTTP_BODY_MAX + 1) + "\r\n\r\n");
        EXPECT_EQ(413, a.iStatus) << a.szRaw;
        ExpectPlainCause(a, "at most " + std::to_string(HTTP_BODY_MAX) + " bytes");
        EXPECT_TRUE(c.bWaitPeerClose(5000)) << "the unread body is not waited for, nor asked for";
    }
    // Chunked, growing beyond the limit.
    {
        CHttpConnection c(s->port);
        ASSERT_TRUE(c.bSend(
            "PUT /db/config/smartCharging HTTP/1.1\r\nHost: x\r\nX-Requested-With: zolt-tests\r\nTransfer-Encoding: chunked\r\n\r\n"));
        // Chunks of 65536 bytes, whose hex size line is "10000". HTTP_BODY_MAX/65536 + 2 of them
        // pass the limit by more than one chunk, whatever the limit is, and a send that fails once
        // the server has closed ends the loop.
        std::string chunk(65536, ' ');
        char size[16];
        snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
        for (int i = 0; i < HTTP_BODY_MAX / 65536 + 2; i++)
            if (!c.bSend(size + chunk + "\r\n")) break;
        CHttpAnswer a = c.Read();
        EXPECT_EQ(413, a.iStatus) << a.szStatusLine;
    }
    // None of the three refused bodies changed the record.
    std::string after;
    s->db->iMoRead("/db/config/smartCharging", &after, "", 1000);
    EXPECT_EQ(before, after);
    // A chunked body within the limit is taken.
    CHttpAnswer a =
        Send("PUT /db/config/smartCharging HTTP/1.1\r\nHost: x\r\nX-Requested-With: zolt-tests\r\nTransfer-Encoding: chunked\r\n\r\n"
             "16\r\n{\"currentMaxHC_L3\":33}\r\n0\r\n\r\n");
    EXPECT_EQ(200, a.iStatus) << a.szRaw;
    EXPECT_EQ(33u, s->db->m_DMConfig.m_DMSmartCharging.m_CurrentMaxHC_L3.iGetVal());
}

TEST_F(HttpServerTest, SaveAndLogControlPostTheirEvents)
{
    EXPECT_EQ(200, Post("/db/save").iStatus);
    // The event is posted asynchronously, hence the wait; exactly one save is expected.
    EXPECT_TRUE(VelmorTest::WaitFor([] { return s->recorder->Count(Velmor::EVT_DATABASE_SAVE) == 1; }, 5000));

    // The cache of every unit is emptied (the fixed tag stays) and saved;
    // the local lists are pushed to the units that are connected (none).
    CDMConfigChargePoint* cp = s->db->m_DMConfig.m_DMListChargePoint.pFindSerialNumber(SERIAL);
    ASSERT_NE(nullptr, cp);
    // A cached tag is added so that the clear can be seen to shrink the cache; the size is taken
    // after the add.
    cp->m_DMCacheAuthorizationList.pAddIdTag("CACHED01", 0, "", "Accepted");
    size_t cached = cp->m_DMCacheAuthorizationList.iGetSize();
    s->recorder->Clear();
    EXPECT_EQ(200, Post("/db/config/listChargePoint/clearCacheLists").iStatus);
    EXPECT_LT(cp->m_DMCacheAuthorizationList.iGetSize(), cached);
    // The clear also saves the database, which the recorder, cleared just before, counts once.
    EXPECT_TRUE(VelmorTest::WaitFor([] { return s->recorder->Count(Velmor::EVT_DATABASE_SAVE) == 1; }, 5000));
    EXPECT_EQ(200, Post("/db/config/listChargePoint/sendLocalIdTags").iStatus);

    Velmor::CLogger& logger = Velmor::CLogger::GetLogger();
    ASSERT_GE(logger.iGetNbRegistered(), 1);
    std::string page;
    // The expected page is built by the logger itself for the page name "debug", so the test does
    // not depend on the page's layout.
    logger.iGetLogConfigHtml(page, "debug");
    CHttpAnswer plain = Get("/db/debug");
    EXPECT_EQ(200, plain.iStatus);
    EXPECT_EQ("text/html", plain.Header("Content-Type"));
    EXPECT_EQ(page, plain.szBody);
    EXPECT_EQ(0u, s->recorder->Count(Velmor::EVT_CONFIG_SAVE)) << "a page without levels saves nothing";

    // Levels 6 for the first thread; 9 and "x" are no level and are skipped.
    CHttpAnswer set = Get("/db/debug?min_0=6&min_1=9&min_2=x");
    EXPECT_EQ(200, set.iStatus);
    EXPECT_EQ(static_cast<long>(set.szBody.size()), set.lLength);
    EXPECT_NE(std::string::npos, set.szBody.find("<tr><td>0</td>")) << set.szBody;
    // The first thread's row runs from its own <tr> up to the next row, or to the end of the page
    // when there is only one thread; the option 6 must be selected inside it.
    size_t row0 = set.szBody.find("<tr><td>0</td>");
    size_t row1 = set.szBody.find("<tr><td>1</td>");
    std::string first = set.szBody.substr(row0, row1 == std::string::npos ? std::string::npos : row1 - row0);
    EXPECT_NE(std::string::npos, first.find("value=\"6\" selected")) << first;
    EXPECT_TRUE(VelmorTest::WaitFor([] { return s->recorder->Count(Velmor::EVT_CONFIG_SAVE) == 1; }, 5000));
    // Thread 0 is set back to level 3, so the level this test set does not carry into later tests.
    logger.SetLogLevel(0, 3);
}

TEST_F(HttpServerTest, PingRunsForOneHostOnly)
{
    CHttpAnswer none = Get("/db/cmd/ping");
    EXPECT_EQ(400, none.iStatus);
    ExpectPlainCause(none, "ping needs a host");

    ExecuteCommands();
    CHttpAnswer a = Get("/db/cmd/ping?192.0.2.7");
    EXPECT_EQ(200, a.iStatus) << a.szRaw;
    // The host is written into a shell line whose output goes to cmd.log under the root.
    EXPECT_EQ(std::vector<std::string>{"ping -c 4 192.0.2.7 > " + Root() + "/tmp/cmd.log"}, Commands());
    // ToolCalls gives the argument vector that the ping stub received, so the host arrives as
    // exactly one argument.
    auto calls = s->shell->ToolCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"ping", "-c", "4", "192.0.2.7"}), calls[0])
        << "one argument, the host";

    s->shell->Clear();
    // Queries holding shell separators (plain or percent-encoded), substitutions, an option,
    // quotes, spaces, newlines, path parts or a backslash, or nothing at all; each must be refused
    // before anything runs.
    const char* hostile[] = {
        "192.0.2.7;reboot",
        "192.0.2.7%3Breboot",
        "$(reboot)",
        "%60reboot%60",
        "-f",
        "192.0.2.7|reboot",
        "192.0.2.7&&reboot",
        "a%27b",
        "a%20-c%20999",
        "%0Areboot",
        "192.0.2.7%0Areboot",
        "",
        "host/../../etc",
        "x\\y",
    };
    for (const char* q : hostile)
    {
        SCOPED_TRACE(q);
        // Sent as a raw request line, so the query reaches the server exactly as written, encoded
        // bytes included.
        CHttpAnswer r = Send(std::string("GET /db/cmd/ping?") + q + " HTTP/1.1\r\nHost: x\r\nX-Requested-With: zolt-tests\r\n\r\n");
        EXPECT_EQ(400, r.iStatus) << r.szRaw;
    }
    // A host of 120 letters is refused for its length alone.
    std::string longHost(120, 'a');
    EXPECT_EQ(400, Get("/db/cmd/ping?" + longHost).iStatus);
    EXPECT_TRUE(Commands().empty()) << "nothing ran";
    EXPECT_TRUE(s->shell->ToolCalls().empty());
}

TEST_F(HttpServerTest, ClockSettingTakesOneDate)
{
    struct Case
    {
        const char* body;
        int status;
    } refused[] = {
        {"yesterday", 400},
        {"2024-02-30T10:00:00Z", 400},
        {"2024-05-01T10:00:00", 400},
        {"2024-05-01 10:00:00Z", 400},
        {"2024-05-01T10:00:00Z'; reboot; '", 400},
        {"2024-5-1T10:00:00Z", 400},
        {"1969-12-31T23:59:59Z", 400},
        {"0192-05-01T10:20:30Z", 400},
        {"", 400},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.body);
        CHttpAnswer a = Post("/db/cmd/date", c.body);
        EXPECT_EQ(c.status, a.iStatus);
        ExpectPlainCause(a, "date");
    }
    EXPECT_TRUE(Commands().empty());

    // A trailing newline is accepted. chronyc gets the time with a space instead of the T and an
    // explicit +0000 offset, quoted as one argument.
    EXPECT_EQ(200, Post("/db/cmd/date", "2024-05-01T10:20:30Z\n").iStatus);
    EXPECT_EQ(std::vector<std::string>{"chronyc settime '2024-05-01 10:20:30 +0000'"}, Commands());

    // With chronyc scripted to exit 1, the answer is a 500 whose cause carries that code.
    s->shell->Script(1, "chronyc");
    CHttpAnswer failed = Post("/db/cmd/date", "2024-05-01T10:20:30Z");
    EXPECT_EQ(500, failed.iStatus) << "a clock that was not set is not reported as set";
    ExpectPlainCause(failed, "command failed (1)");
}

TEST_F(HttpServerTest, MaintenanceCommandsAreTheDevicesOwn)
{
    std::string out = Root() + "/tmp/cmd.log";
    // The stub runs nothing, so the route output is written beforehand where the command would
    // redirect it; the answer's body is that file.
    WriteFile(out, "Kernel IP routing table\n");
    CHttpAnswer route = Get("/db/cmd/route");
    EXPECT_EQ(200, route.iStatus);
    EXPECT_EQ("Kernel IP routing table\n", route.szBody);
    EXPECT_EQ(200, Get("/db/cmd/ifconfig").iStatus);
    EXPECT_EQ(200, Post("/db/cmd/factoryReset").iStatus);
    EXPECT_EQ(200, Post("/db/cmdReboot").iStatus);
    // Reset and reboot are not run while the request is served: each is scheduled through at after
    // a 5 s sleep.
    EXPECT_EQ((std::vector<std::string>{
                  "route > " + out,
                  "ifconfig > " + out,
                  "echo \"sleep 5 ; " + Root() + "/opt/zolt/scripts/factory-reset.sh ; reboot\" | at now",
                  "echo \"sleep 5 ; reboot\" | at now",
              }),
              Commands());

    s->shell->Clear();
    // With Wi-Fi as the default interface, the lookup rules of all three interfaces are deleted,
    // and the metrics become 100 for Wi-Fi, 200 for the mobile interface and 300 for Ethernet.
    // TearDownTestSuite sets the interface back to LAN.
    s->db->m_DMConfig.m_DMConfigNetwork.m_DefaultInterface.SetVal(CDMConfigNetwork::eWifi);
    EXPECT_EQ(200, Post("/db/config/network/updateRouteConfiguration").iStatus);
    std::string dir = Root() + "/etc/network/interfaces.d/";
    EXPECT_EQ((std::vector<std::string>{
                  "ip rule del from all lookup eth0.main prio 31000",
                  "ip rule del from all lookup wlan0 prio 31000",
                  "ip rule del from all lookup rmnet_data0 prio 31000",
                  "sed -i 's/metric [0-9]\\+/metric 300/' " + dir + "eth0.dhcp",
                  "sed -i 's/metric [0-9]\\+/metric 300/' " + dir + "eth0.static",
                  "sed -i 's/metric [0-9]\\+/metric 200/' " + dir + "rmnet_data0.dhcp",
                  "sed -i 's/metric [0-9]\\+/metric 100/' " + dir + "wlan0.dhcp",
                  "sed -i 's/metric [0-9]\\+/metric 100/' " + dir + "wlan0.static",
              }),
              Commands());

    s->shell->Clear();
    // With the at command scripted to fail, the reboot answer is a 500.
    s->shell->Script(1, "at now");
    CHttpAnswer failed = Post("/db/cmdReboot");
    EXPECT_EQ(500, failed.iStatus) << "a reboot that was not scheduled is not reported as scheduled";
}

TEST_F(HttpServerTest, DefaultConfigurationKeys)
{
    Json::Value keys = Read("/db/configurationKeyDefault");
    // Two known default values, read through their own route.
    EXPECT_EQ(300, keys["HeartbeatInterval"].asInt());
    EXPECT_EQ(2, keys["NumberOfConnectors"].asInt());
}

TEST_F(HttpServerTest, VersionPageAndLogArchive)
{
    // Run for real, so the page holds the output of real commands.
    ExecuteCommands();
    WriteFile(Root() + "/etc/os-release", "PRETTY_NAME=\"Test board\"\n");
    CHttpAnswer page = Get("/db/config/version");
    EXPECT_EQ(200, page.iStatus) << page.szRaw;
    // The page must begin with the os-release text written just above, followed by the Linux
    // version section; that section's content depends on the host, so only its heading is matched.
    EXPECT_EQ(0u, page.szBody.find(
                      "<html><head></head><body>\n<h3>Distribution</h3><div>\nPRETTY_NAME=\"Test board\"\n"
                      "</div>\n<h3>Version Linux</h3><div>\n"))
        << page.szBody;
    // The library version section is empty here.
    EXPECT_NE(std::string::npos,
              page.szBody.find("<h3>Version lib ZOLT</h3><div>\n</div>\n</body></html>\n"));
    // Built anew each time, not appended to.
    EXPECT_EQ(page.szBody, Get("/db/config/version").szBody);

    WriteFile(Root() + "/var/log/messages", "a line of log\n");
    CHttpAnswer logs = Get("/db/downloadLogs");
    EXPECT_EQ(200, logs.iStatus);
    ASSERT_GE(logs.szBody.size(), 2u);
    // The gzip magic bytes at the start show that the body is the archive itself.
    EXPECT_EQ("\x1f\x8b", logs.szBody.substr(0, 2)) << "a gzip archive";
    // The archive is deleted after it is sent, asynchronously, hence the wait.
    EXPECT_TRUE(
        VelmorTest::WaitFor([] { return !Velmor::bFileExists(Root() + "/tmp/logs_download.tar.gz"); }, 5000))
        << "removed once sent";
    EXPECT_EQ("no-cache", logs.Header("Cache-Control").substr(0, 8));

    // Back to the stub, with tar scripted to exit 2: the answer is a 500 whose cause carries the
    // code.
    unlink((s->shell->Dir() + "/execute").c_str());
    s->shell->Script(2, "tar czhf");
    CHttpAnswer failed = Get("/db/downloadLogs");
    EXPECT_EQ(500, failed.iStatus);
    ExpectPlainCause(failed, "log archive failed (2)");
}

// The log download, archived by the real tar from a board's files: the
// logs and histories are in it, the files that hold secrets are not.
TEST_F(HttpServerTest, TheLogArchiveHoldsNoSecret)
{
    ExecuteCommands();
    // Real tar, run over a set of board files written under the root.
    CBoardFiles::Write(Root());
    // The server is told where the custom password file is only for this request. The setting is
    // cleared before any assertion could end the test early.
    CSecretFiles::SetHttpAuthFile(Root() + CBoardFiles::szCustomAuthFile());
    CHttpAnswer logs = Get("/db/downloadLogs");
    CSecretFiles::SetHttpAuthFile("");
    ASSERT_EQ(200, logs.iStatus) << logs.szRaw.substr(0, 200);
    const std::string szArchive = Root() + "/tmp/received.tar.gz";
    std::ofstream(szArchive, std::ios::binary) << logs.szBody;
    std::vector<std::string> members = CBoardFiles::Members(szArchive);
    // Faults lists the archive members that must not be there; the full member list is printed on
    // failure.
    EXPECT_EQ(std::vector<std::string>(), CBoardFiles::Faults(members)) << ::testing::PrintToString(members);
    unlink(szArchive.c_str());
    CBoardFiles::Remove(Root());
}

TEST_F(HttpServerTest, RawUploadAnswersAndInstalls)
{
    // The exact success answer of the upload routes: a 200 with no length, which ends the
    // connection.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type:text/html\r\nConnection: close\r\n\r\n";
    const std::string file = Root() + "/tmp/update_file.zip";
    const std::string pkg = Root() + "/var/update/";

    // Not a zip: unzip (run for real) fails and nothing is left to install.
    ExecuteCommands();
    // A stale file in the package directory shows that the directory is emptied before unzip runs,
    // even when unzip then fails.
    WriteFile(pkg + "stale.txt", "from before");
    {
        CHttpConnection c(s->port);
        CHttpAnswer a = c.Exchange(HttpRequest("PUT", "/update/zip", "this is not a zip archive"));
        // The error answer's header lines start with a space, and it has no body.
        EXPECT_EQ(
            "HTTP/1.1 400 ERR_INSTALL_FAILURE\r\n Content-Type: text/plain\r\n Connection: close\r\n\r\n",
            a.szRaw);
        // The close may come with the answer or just after it.
        EXPECT_TRUE(a.bPeerClosed || c.bWaitPeerClose(5000)) << "the connection ends with the answer";
    }
    std::vector<std::string> left;
    Velmor::iGetDirectoryList(pkg, left);
    EXPECT_TRUE(left.empty());
    // The at tool was not called at all.
    for (const auto& call : s->shell->ToolCalls())
        EXPECT_NE("at", call[0]) << "nothing scheduled";

    // A zip package (the stub's unzip succeeds): unpacked, its script scheduled.
    unlink((s->shell->Dir() + "/execute").c_str());
    s->shell->Clear();
    EXPECT_EQ(ok, Send(HttpRequest("PUT", "/update/zip", "PK...")).szRaw);
    // The package directory is removed and made anew, the upload is unzipped into it, and its
    // install.sh is scheduled through at after 5 s.
    EXPECT_EQ((std::vector<std::string>{
                  "rm -rf  " + pkg + "*",
                  "mkdir " + pkg,
                  "unzip -o -d " + pkg + " " + file,
                  "echo \"sleep 5 ; cd " + pkg + " && " + pkg + "install.sh\" | at now",
              }),
              Commands());
    // The upload file keeps the body as it was sent.
    EXPECT_EQ("PK...", ReadFile(file));

    s->shell->Clear();
    EXPECT_EQ(ok, Send(HttpRequest("PUT", "/update/pool", "bundle")).szRaw);
    // The pool target schedules a rauc install of the stored file, without unpacking it.
    EXPECT_EQ(std::vector<std::string>{"echo \"sleep 5 ; rauc install " + file + "\" | at now"}, Commands());


    // The units' firmware: the reference used at a unit's boot goes first.
    WriteFile(pkg + "klx2.version", "1.0");
    // The old version and image are removed whether or not this install succeeds, so both answers
    // are accepted.
    WriteFile(pkg + "KLX2_MK2B.sfb", "old image");
    CHttpAnswer klx2 = Send(HttpRequest("PUT", "/update/klx2", "image"));
    EXPECT_TRUE(klx2.szRaw == ok || klx2.szRaw.compare(0, 34, "HTTP/1.1 400 ERR_INSTALL_FAILURE\r\n") == 0)
        << klx2.szRaw;
    EXPECT_FALSE(Velmor::bFileExists(pkg + "klx2.version"));
    EXPECT_FALSE(Velmor::bFileExists(pkg + "KLX2_MK2B.sfb"));

    // A body shorter than announced: the error answer, and no file kept.
    s->shell->Clear();
    CHttpConnection c(s->port);
    // 10 of the 5000 announced bytes, then end of input: the error answer ends with an Error line
    // of -1, and no file is kept and no command runs.
    ASSERT_TRUE(c.bSend("PUT /update/pool HTTP/1.1\r\nHost: x\r\nX-Requested-With: zolt-tests\r\nContent-Length: 5000\r\n\r\n0123456789"));
    c.ShutdownWrite();
    CHttpAnswer shortBody = c.Read();
    EXPECT_EQ(
        "HTTP/1.1 400 Bad request \r\n Content-Type: text/plain\r\n Connection: close\r\nError = -1\r\n",
        shortBody.szRaw);
    EXPECT_TRUE(shortBody.bPeerClosed);
    EXPECT_FALSE(Velmor::bFileExists(file));
    EXPECT_TRUE(Commands().empty());
}

namespace
{
// nftw's callback takes no user data, so FilesHolding passes the list to fill and the marker to
// look for through these globals before the walk.
std::vector<std::string>* g_pMarked = nullptr;
std::string g_szMarker;
int OnFile(const char* path, const struct stat* st, int type, struct FTW*)
{
    // The size is compared first, so only files of the marker's length are read.
    if (type == FTW_F && st->st_size == static_cast<off_t>(g_szMarker.size()) && ReadFile(path) == g_szMarker)
        g_pMarked->push_back(path);
    return 0;
}
// Every file under the root that holds the marker.
std::vector<std::string> FilesHolding(const std::string& root, const std::string& marker)
{
    std::vector<std::string> found;
    g_pMarked = &found;
    g_szMarker = marker;
    // FTW_PHYS keeps the walk off symbolic links; at most 16 directories are held open at once.
    nftw(root.c_str(), &OnFile, 16, FTW_PHYS);
    return found;
}
} // namespace

TEST_F(HttpServerTest, FormUploadStoresOnlyInsideItsDirectory)
{
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type:text/html\r\nConnection: close\r\n\r\n";
    const std::string dir = Root() + "/tmp/update/";
    // The form's file is stored in the form directory under its own name after that directory is
    // emptied, and is installed with rauc.
    CHttpAnswer a = Send(HttpRequest(
        "POST", "/update/pool", Multipart("file_update", "image_1.2.raucb", "IMAGE-A"), MULTIPART_HEADER));
    EXPECT_EQ(ok, a.szRaw);
    EXPECT_EQ("IMAGE-A", ReadFile(dir + "image_1.2.raucb"));
    EXPECT_EQ((std::vector<std::string>{"rm -rf  " + dir + "*", "echo \"sleep 5 ; rauc install " + dir +
                                                                    "image_1.2.raucb\" | at now"}),
              Commands());

    // A name with a path, a shell character or a size beyond a file name's
    // is refused as it is (never shortened into another name). In no case
    // does a file land outside the directory.
    struct Case
    {
        // Only the first name, made of letters, digits, '-', '_', '.' and '+', is taken. Each of
        // the others holds a path part, a leading dot or dash, a shell character or a space, or is
        // longer than a file name may be.
        std::string name;
        bool bRefused;
    } cases[] = {
        {"update-2.0_b+1.raucb", false},
        {"../evil", true},
        {"../../../../etc/evil", true},
        {"/tmp/evil", true},
        {"..", true},
        {".", true},
        {".hidden", true},
        {"a/b", true},
        {"a\\b", true},
        {"x;reboot", true},
        {"$(reboot)", true},
        {"-rf", true},
        {"a b", true},
        {"a'b", true},
        {std::string(300, 'n'), true},
        {std::string(5000, 'h'), true},
    };
    int i = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name.substr(0, 40));
        s->shell->Clear();
        // Each case uploads its own marker, so the walk finds only what this case stored.
        std::string marker = "MARK-" + std::to_string(i++);
        CHttpAnswer r = Send(
            HttpRequest("POST", "/update/klx2", Multipart("file_update", c.name, marker), MULTIPART_HEADER));
        // Refused or taken, the answer must end, either by its length or by a close.
        EXPECT_TRUE(r.bPeerClosed || r.bHasLength) << "the answer ends";
        // Wherever the file landed, it must be inside the form directory.
        std::vector<std::string> stored = FilesHolding(Root(), marker);
        for (const std::string& f : stored)
            EXPECT_EQ(0u, f.find(dir)) << f << " written outside " << dir;
        std::vector<std::string> installs;
        // The install commands are those that name rauc.
        for (const std::string& cmd : Commands())
            if (cmd.find("rauc") != std::string::npos) installs.push_back(cmd);
        if (c.bRefused)
        {
            EXPECT_EQ(400, r.iStatus) << r.szRaw;
            ExpectPlainCause(r, "file name refused");
            EXPECT_TRUE(stored.empty());
            EXPECT_TRUE(installs.empty());
        }
        else
        {
            EXPECT_EQ(200, r.iStatus) << r.szRaw;
            // A taken name is stored at most once, and every stored file is installed, one command
            // per file.
            ASSERT_LE(stored.size(), 1u);
            ASSERT_EQ(stored.size(), installs.size());
            if (!stored.empty())
            {
                // The stored name must itself pass the server's upload name check.
                EXPECT_TRUE(bIsSafeUploadName(stored[0].substr(dir.size()).c_str())) << stored[0];
                EXPECT_EQ("echo \"sleep 5 ; rauc install " + stored[0] + "\" | at now", installs[0]);
            }
        }
    }

    // A form without the file field is taken and installs nothing.
    s->shell->Clear();
    EXPECT_EQ(ok, Send(HttpRequest("POST", "/update/matrix_led", Multipart("other", "x.bin", "DATA"),
                                   MULTIPART_HEADER))
                      .szRaw);
    // Without a file_update field, the directory is only emptied; nothing is stored or installed.
    EXPECT_EQ(std::vector<std::string>{"rm -rf  " + dir + "*"}, Commands());
}

TEST_F(HttpServerTest, StaticPagesAndTheUploadPage)
{
    // The upload page is served from its own file.
    CHttpAnswer page = Get("/update/update.html");
    EXPECT_EQ(200, page.iStatus);
    EXPECT_EQ("<html>upload</html>", page.szBody);
    CHttpAnswer css = Get("/update/update.css");
    EXPECT_EQ(200, css.iStatus) << "other files of the upload page come from the document root";
    EXPECT_EQ("body{}", css.szBody);
    // / serves the document root's index.
    CHttpAnswer index = Get("/");
    EXPECT_EQ(200, index.iStatus);
    EXPECT_EQ("<html>site</html>", index.szBody);
}

// A server asked to authenticate whose password file or realm cannot serve
// refuses every request (503) instead of serving unprotected; with a usable
// file it challenges a request without credentials.
TEST_F(HttpServerTest, AuthenticationAskedRefusesUntilItCanCheck)
{
    // A usable password file with one line for the installer in the default realm; no request in
    // this test gives a password.
    WriteFile(Root() + "/var/zolt/conf/http.digest",
              "installer:zolt-manager:0123456789abcdef0123456789abcdef\n");
    struct Case
    {
        const char* szFile;
        const char* szRealm; // null: key absent
        int iStatus;
    };
    const Case cases[] = {
        // Missing: made at start with a password of the server's own.
        {"/var/zolt/conf/missing.digest", nullptr, 401},
        {"var/zolt/conf/http.digest", nullptr, 503}, // relative
        {"/var/zolt/conf", nullptr, 503},            // a directory
        {" ", nullptr, 503},                         // names no file
        {"/var/zolt/conf/http.digest", "say \"hi\"", 503},
        {"/var/zolt/conf/http.digest", "a:b", 503},
        {"/var/zolt/conf/http.digest", nullptr, 401},
        {"/var/zolt/conf/http.digest", "site 7", 401},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.szFile) + " / " + (c.szRealm ? c.szRealm : "default realm"));
        Velmor::CFileConfig config;
        config.SetParameterNoSave("PORT_HTTP", 0);
        // Each case starts its own server on a free port with the case's file and realm. HTTP_AUTH
        // is not set to off, so authentication is asked for.
        config.SetParameter("HTTP_AUTH_FILE", c.szFile);
        if (c.szRealm) config.SetParameter("HTTP_AUTH_DOMAIN", c.szRealm);
        CHTTPServerSI server(nullptr, "CHTTPServerSI", *s->db);
        server.Configure(config);
        ASSERT_EQ(0, server.iCreateThread(true, 10000));
        // Every method and the static page get the same status, so the refusal is not limited to
        // the data routes.
        for (const char* szMethod : {"GET", "PUT", "DELETE"})
        {
            CHttpConnection connection(server.iGetPort());
            CHttpAnswer a = connection.Exchange(
                HttpRequest(szMethod, "/db/config/smartCharging", std::string(szMethod) == "PUT" ? "{}" : ""),
                10000);
            EXPECT_EQ(c.iStatus, a.iStatus) << szMethod << "\n" << a.szRaw;
            // A 401 offers digest with qop auth in the case's realm, or in the default realm when
            // none is set.
            if (c.iStatus == 401)
                EXPECT_EQ(0u, a.Header("WWW-Authenticate")
                                  .find(std::string("Digest qop=\"auth\", realm=\"") +
                                        (c.szRealm ? c.szRealm : "zolt-manager") + "\""))
                    << a.szRaw;
            else
                EXPECT_EQ("HTTP authentication not available", a.szBody);
        }
        CHttpConnection page(server.iGetPort());
        EXPECT_EQ(c.iStatus, page.Exchange(HttpRequest("GET", "/"), 10000).iStatus);
        server.iStop(true, false);
    }
    struct stat st;
    // The first case made the missing file, readable and writable by its owner only; it is removed
    // so that later tests make their own.
    ASSERT_EQ(0, stat((Root() + "/var/zolt/conf/missing.digest").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    unlink((Root() + "/var/zolt/conf/missing.digest").c_str());
}

TEST_F(HttpServerTest, ConcurrentClientsOnKeptAliveConnections)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    // Four threads, each doing 25 write-then-read pairs on its own kept-alive connection; any
    // answer other than 200, or a closed connection, counts as a failure.
    for (int t = 0; t < 4; t++)
        clients.emplace_back(
            [t, &failures]
            {
                CHttpConnection c(s->port);
                for (int i = 0; i < 25; i++)
                {
                    // t % 3 + 1 picks the field L1, L2 or L3, so threads 0 and 3 write the same
                    // field; the values run from 10 to 34.
                    std::string body = "{\"currentMaxHP_L" + std::to_string(t % 3 + 1) +
                                       "\":" + std::to_string(10 + i) + "}";
                    CHttpAnswer w = c.Exchange(HttpRequest("PUT", "/db/config/smartCharging", body), 10000);
                    CHttpAnswer r = c.Exchange(
                        HttpRequest("GET", std::string("/db/config/listChargePoint/") + SERIAL), 10000);
                    if (w.iStatus != 200 || r.iStatus != 200 || r.bPeerClosed) failures++;
                }
            });
    for (auto& th : clients)
        th.join();
    EXPECT_EQ(0, failures.load());
}

namespace
{
// The digest Authorization line of a request, answering the challenge of a
// 401 (its realm and nonce).
std::string DigestLine(const CHttpAnswer& challenge, const std::string& password, const std::string& method,
                       const std::string& uri, unsigned nc, const std::string& extra = "")
{
    std::smatch m;
    std::string header = challenge.Header("WWW-Authenticate");
    // Nonce and realm are taken from the challenge header; one that is absent gives an empty
    // string.
    std::string nonce = std::regex_search(header, m, std::regex("nonce=\"([^\"]*)\"")) ? m[1].str() : "";
    std::string realm = std::regex_search(header, m, std::regex("realm=\"([^\"]*)\"")) ? m[1].str() : "";
    // The user is always installer; extra is passed on to the line builder, which lets a case add
    // a field such as another algorithm.
    return ZoltTest::DigestAuthorizationLine("installer", password, realm, nonce, nc, method, uri, extra);
}

// A server of the suite's database with its own configuration.
struct CProtectedServer
{
    CHTTPServerSI server;
    int port = 0;
    // The configuration starts from a free port and then sets each given key; with no keys at all,
    // authentication is asked for.
    CProtectedServer(CDMDataBase& db, const std::vector<std::pair<const char*, const char*>>& keys)
        : server(nullptr, "CHTTPServerSI", db)
    {
        Velmor::CFileConfig config;
        config.SetParameterNoSave("PORT_HTTP", 0);
        for (const auto& k : keys)
            config.SetParameter(k.first, k.second);
        server.Configure(config);
        // port stays 0 when the server fails to start, and callers assert on it.
        if (server.iCreateThread(true, 10000) == 0) port = server.iGetPort();
    }
    ~CProtectedServer() { server.iStop(true, false); }
    CHttpAnswer Send(const std::string& request, const char* pszFrom = nullptr)
    {
        // pszFrom picks the local address the connection comes from; null leaves the default.
        CHttpConnection c(port, pszFrom);
        return c.Exchange(request, 10000);
    }
};
} // namespace

// A server without password file makes one at start, with a strong password
// of its own for the installer, readable by its owner only, and logs where
// it is; "--http-password" gives that password, which opens the interface.
TEST_F(HttpServerTest, PasswordMadeAtFirstStartOpensTheInterface)
{
    const std::string file = Root() + "/var/zolt/conf/http.digest";
    // The file is removed first, so the server must make it.
    unlink(file.c_str());
    std::string password;
    {
        CProtectedServer p(*s->db, {});
        ASSERT_GT(p.port, 0);
        struct stat st;
        ASSERT_EQ(0, stat(file.c_str(), &st)) << "made at start";
        EXPECT_EQ(0600u, st.st_mode & 0777);
        Velmor::CFileConfig config;
        // The installer password goes to stdout and 0 is returned; the captured text, stripped, is
        // the password.
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, CHTTPServerSI::iPrintInstallerPassword(config));
        password = Velmor::Strip(testing::internal::GetCapturedStdout());
        EXPECT_EQ(static_cast<size_t>(CHttpPasswordFile::PASSWORD_LENGTH), password.size());

        CHttpAnswer challenge = p.Send(HttpRequest("GET", "/db/version"));
        EXPECT_EQ(401, challenge.iStatus);
        // A wrong password on count 1 is refused; the right one then uses count 2, so no count is
        // used twice.
        EXPECT_EQ(401, p.Send(HttpRequest("GET", "/db/version", "", DigestLine(challenge, "wrong", "GET", "/db/version", 1)))
                           .iStatus);
        CHttpAnswer a = p.Send(HttpRequest("GET", "/db/version", "", DigestLine(challenge, password, "GET", "/db/version", 2)));
        EXPECT_EQ(200, a.iStatus) << a.szRaw;
    }
    // A second start keeps the file and its password.
    {
        CProtectedServer p(*s->db, {});
        std::string text;
        // The password in the file that the second server found is the one printed before, so the
        // file was not rewritten.
        CHttpPasswordFile::iRead(file, text);
        std::string kept, cause;
        EXPECT_TRUE(CHttpPasswordFile::bGeneratedPassword(text, "zolt-manager", kept, cause)) << cause;
        EXPECT_EQ(password, kept);
    }
    // Switched off in so many words: no file is made, nothing is asked.
    unlink(file.c_str());
    {
        CProtectedServer p(*s->db, {{"HTTP_AUTH", "off"}});
        EXPECT_FALSE(Velmor::bFileExists(file));
        EXPECT_EQ(200, p.Send(HttpRequest("GET", "/db/version")).iStatus);
        Velmor::CFileConfig config;
        config.SetParameter("HTTP_AUTH", "off");
        testing::internal::CaptureStderr();
        // With authentication off there is no password to print: 1 is returned, and the message on
        // stderr is captured and dropped.
        EXPECT_EQ(1, CHTTPServerSI::iPrintInstallerPassword(config));
        testing::internal::GetCapturedStderr();
    }
}

// A captured header opens nothing else and nothing twice: the digest uri
// must be the request's target, a count of a nonce serves once, the nonce
// must be this server's and fresh (a stale one is answered stale=true, so
// that a browser retries without asking its user), qop "auth" is required.
TEST_F(HttpServerTest, DigestHeadersServeOneRequestOnly)
{
    const std::string file = Root() + "/var/zolt/conf/http.digest";
    const std::string password = "bay 7 pass";
    // The file holds the installer's HA1 in the default realm for a known password, so the test
    // can build valid lines.
    WriteFile(file, "installer:zolt-manager:" + szDigestHa1("installer", "zolt-manager", password) + "\n");
    CProtectedServer p(*s->db, {});
    ASSERT_GT(p.port, 0);
    CHttpAnswer challenge = p.Send(HttpRequest("GET", "/db/currentTime"));
    ASSERT_EQ(401, challenge.iStatus);
    // A first challenge is never stale.
    EXPECT_EQ(std::string::npos, challenge.Header("WWW-Authenticate").find("stale")) << challenge.szRaw;

    // The installer's request, then the same header replayed.
    std::string header = DigestLine(challenge, password, "GET", "/db/currentTime", 1);
    EXPECT_EQ(200, p.Send(HttpRequest("GET", "/db/currentTime", "", header)).iStatus);
    CHttpAnswer replay = p.Send(HttpRequest("GET", "/db/currentTime", "", header));
    EXPECT_EQ(401, replay.iStatus);
    EXPECT_NE(std::string::npos, replay.Header("WWW-Authenticate").find("stale=true")) << replay.szRaw;

    // The same header, or a fresh count of it, for another target.
    s->shell->Clear();
    // The header for /db/currentTime is refused on another path, and the route command never ran.
    EXPECT_EQ(401, p.Send(HttpRequest("GET", "/db/cmd/route", "", header)).iStatus);
    // A fresh count, 5, signed for a PUT of smartCharging, is tried on the zip upload. It is
    // refused as wrong credentials, not as stale, and nothing is stored or unzipped.
    std::string put = DigestLine(challenge, password, "PUT", "/db/config/smartCharging", 5);
    const std::string upload = Root() + "/tmp/update_file.zip";
    unlink(upload.c_str());
    CHttpAnswer zip = p.Send(HttpRequest("PUT", "/update/zip", "PK-not-really", put));
    EXPECT_EQ(401, zip.iStatus) << zip.szRaw;
    EXPECT_EQ(std::string::npos, zip.Header("WWW-Authenticate").find("stale")) << "wrong credentials";
    EXPECT_TRUE(Commands().empty()) << "no route, no unzip";
    EXPECT_FALSE(Velmor::bFileExists(upload));
    // The same line on its own method and target succeeds and sets L1 to 41, which the end of the
    // test checks.
    EXPECT_EQ(200, p.Send(HttpRequest("PUT", "/db/config/smartCharging", R"({"currentMaxHC_L1":41})", put)).iStatus)
        << "the header's own request still serves";

    // The browser's next requests on the nonce, one count each, a little
    // out of order.
    EXPECT_EQ(200, p.Send(HttpRequest("GET", "/db/version", "", DigestLine(challenge, password, "GET", "/db/version", 8)))
                       .iStatus);
    // Count 8 came before count 7: counts may arrive out of order, but each serves only once.
    EXPECT_EQ(200, p.Send(HttpRequest("GET", "/db/version", "", DigestLine(challenge, password, "GET", "/db/version", 7)))
                       .iStatus);

    struct Case
    {
        const char* name;
        std::string line;
        bool bStale;
    };
    std::string noQop = DigestLine(challenge, password, "GET", "/db/version", 20);
    // The qop field is cut out of an otherwise valid line.
    noQop = std::regex_replace(noQop, std::regex(", qop=auth"), "");
    std::string forged = DigestLine(challenge, password, "GET", "/db/version", 21);
    std::smatch m;
    // A nonce of the same form: the first 40 hex digits of the real one followed by 24 zeros, put
    // into a copy of the challenge so that DigestLine signs with it.
    std::regex_search(forged, m, std::regex("nonce=\"([0-9a-f]{40})"));
    std::string otherNonce = m[1].str() + std::string(24, '0');
    CHttpAnswer fake = challenge;
    fake.szHeader = std::regex_replace(challenge.szHeader, std::regex("nonce=\"[0-9a-f]+\""), "nonce=\"" + otherNonce + "\"");
    // Wrong credentials are refused without stale; a used count and a nonce the server did not
    // make are answered stale=true.
    const Case cases[] = {
        {"wrong password", DigestLine(challenge, "bay 7 Pass", "GET", "/db/version", 9), false},
        {"unknown user", std::regex_replace(DigestLine(challenge, password, "GET", "/db/version", 10),
                                            std::regex("username=\"installer\""), "username=\"root\""), false},
        {"no qop", noQop, false},
        {"another algorithm", DigestLine(challenge, password, "GET", "/db/version", 11, ", algorithm=SHA-256"), false},
        {"a count used", DigestLine(challenge, password, "GET", "/db/version", 8), true},
        {"a nonce not made here", DigestLine(fake, password, "GET", "/db/version", 1), true},
    };
    for (const Case& c : cases)
    {
        CHttpAnswer a = p.Send(HttpRequest("GET", "/db/version", "", c.line));
        EXPECT_EQ(401, a.iStatus) << c.name;
        EXPECT_EQ(c.bStale, a.Header("WWW-Authenticate").find("stale=true") != std::string::npos) << c.name;
        EXPECT_EQ("authentication required", a.szBody) << c.name;
    }
    EXPECT_EQ(41u, s->db->m_DMConfig.m_DMSmartCharging.m_CurrentMaxHC_L1.iGetVal());
}

TEST_F(HttpServerTest, ExpiredNonceIsStale)
{
    const std::string password = "bay 7 pass";
    WriteFile(Root() + "/var/zolt/conf/http.digest",
              "installer:zolt-manager:" + szDigestHa1("installer", "zolt-manager", password) + "\n");
    // One second, 50 ms at the suite's time scale: waited ten times over.
    CProtectedServer p(*s->db, {{"HTTP_NONCE_LIFETIME", "1"}});
    CHttpAnswer challenge = p.Send(HttpRequest("GET", "/db/version"));
    // 500 ms is ten times the scaled lifetime of one second, which is 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CHttpAnswer a =
        p.Send(HttpRequest("GET", "/db/version", "", DigestLine(challenge, password, "GET", "/db/version", 1)));
    EXPECT_EQ(401, a.iStatus);
    EXPECT_NE(std::string::npos, a.Header("WWW-Authenticate").find("stale=true")) << a.szRaw;
    // The stale answer carries a new nonce, so its challenge header differs from the first.
    EXPECT_NE(challenge.Header("WWW-Authenticate"), a.Header("WWW-Authenticate")) << "a new nonce";
}

// A page of another site cannot make the manager do anything: a request
// that changes something needs this manager's Origin or the client header;
// no answer lets another site read it.
TEST_F(HttpServerTest, CrossSiteRequestsRefusedWithTheirCause)
{
    s->shell->Clear();
    const std::string upload = Root() + "/tmp/update_file.zip";
    unlink(upload.c_str());
    auto bare = [](const std::string& method, const std::string& uri, const std::string& headers,
                   const std::string& body)
    {
        // Only Host, the given headers and a length; there is no X-Requested-With unless the
        // headers give one. The Host value is the one the accepted case's Origin matches.
        return method + " " + uri + " HTTP/1.1\r\nHost: 127.0.0.1:9999\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct Case
    {
        const char* name;
        std::string request;
        int iStatus;
    };
    // Refused: another origin, a form with no Origin, the null origin, an upload from another
    // origin even with the client header, and a delete with neither. Accepted: an Origin that
    // matches the request's Host.
    const Case cases[] = {
        {"a form of another site", bare("POST", "/db/cmdReboot", "Origin: http://evil.example\r\nContent-Type: text/plain\r\n", "x"), 403},
        {"a form without Origin", bare("POST", "/db/cmd/factoryReset", "Content-Type: text/plain\r\n", "x"), 403},
        {"a write from another site", bare("PUT", "/db/config/smartCharging", "Origin: null\r\n", R"({"currentMaxHC_L1":9})"), 403},
        {"an upload from another site", bare("PUT", "/update/pool", "Origin: http://evil.example\r\nX-Requested-With: x\r\n", "IMAGE"), 403},
        {"a delete without the header", bare("DELETE", "/db/idTagInfoList/0", "", ""), 403},
        {"this manager's page", bare("PUT", "/db/config/smartCharging", "Origin: http://127.0.0.1:9999\r\n", R"({"currentMaxHC_L1":42})"), 200},
    };
    for (const Case& c : cases)
    {
        CHttpAnswer a = Send(c.request);
        EXPECT_EQ(c.iStatus, a.iStatus) << c.name << "\n" << a.szRaw;
        if (c.iStatus == 403) ExpectPlainCause(a, "refused");
        // No answer, refused or not, carries an Access-Control-Allow-Origin header.
        EXPECT_EQ("", a.Header("Access-Control-Allow-Origin")) << c.name;
    }
    EXPECT_TRUE(Commands().empty()) << "no reboot, no reset";
    EXPECT_FALSE(Velmor::bFileExists(upload)) << "nothing stored";
    // 42 comes from the one accepted write; the refused write of 9 left no trace.
    EXPECT_EQ(42u, s->db->m_DMConfig.m_DMSmartCharging.m_CurrentMaxHC_L1.iGetVal());
    EXPECT_EQ("", Get("/db/config/smartCharging").Header("Access-Control-Allow-Origin"));
}

// Only the upload targets take a body, and only what fits: the bound and the
// free space of the upload's file system. Nothing of a refused upload stays.
TEST_F(HttpServerTest, UploadsOnlyToTargetsAndWithinTheirRoom)
{
    const std::string upload = Root() + "/tmp/update_file.zip";
    const std::string formDir = Root() + "/tmp/update/";
    unlink(upload.c_str());
    Velmor::iEmptyDirectory(formDir);
    s->shell->Clear();
    CUpdateHandler& handler = s->server->m_UpdateHandler;
    // The bound defaults to 256 MiB. It is lowered to 100000 bytes for these cases and restored
    // before the room checks.
    const long long max = handler.llGetUploadMax();
    EXPECT_EQ(256ll * 1024 * 1024, max);
    handler.SetUploadMax(100000);

    auto chunked = [](const std::string& uri, size_t bytes)
    {
        std::string r = "PUT " + uri + " HTTP/1.1\r\nHost: x\r\nX-Requested-With: t\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t sent = 0; sent < bytes; sent += 4096)
            r += "1000\r\n" + std::string(4096, 'z') + "\r\n";
        return r + "0\r\n\r\n";
    };
    struct Case
    {
        const char* name;
        std::string request;
        int iStatus;
        const char* cause;
    };
    // A target that does not exist is a 404. The bound is checked on the announced length, on
    // chunked data as it arrives, and on a form's file part.
    const Case cases[] = {
        {"no such target", chunked("/update/no-such-target", 200000), 404, "no upload target /update/no-such-target"},
        {"no such form target", HttpRequest("POST", "/update/pool2", Multipart("file_update", "a.bin", "DATA"), MULTIPART_HEADER), 404, "no upload target"},
        {"announced beyond the bound", HttpRequest("PUT", "/update/pool", std::string(100001, 'x')), 413, "at most 100000 bytes"},
        {"chunked beyond the bound", chunked("/update/zip", 200000), 413, "more than 100000 bytes"},
        {"a form beyond the bound", HttpRequest("POST", "/update/pool", Multipart("file_update", "big.raucb", std::string(100001, 'y')), MULTIPART_HEADER), 413, "100000 bytes"},
    };
    for (const Case& c : cases)
    {
        CHttpConnection conn(s->port);
        // The result of the send is not checked, since the server may answer and close before the
        // whole body is taken.
        conn.bSend(c.request);
        CHttpAnswer a = conn.Read();
        EXPECT_EQ(c.iStatus, a.iStatus) << c.name << "\n" << a.szRaw.substr(0, 300);
        ExpectPlainCause(a, c.cause);
        EXPECT_FALSE(Velmor::bFileExists(upload)) << c.name;
        std::vector<std::string> stored;
        Velmor::iGetDirectoryList(formDir, stored);
        EXPECT_TRUE(stored.empty()) << c.name;
    }
    for (const auto& call : s->shell->ToolCalls())
        EXPECT_TRUE(call[0] != "at" && call[0] != "unzip") << call[0];
    // Within the bound, an upload is taken.
    EXPECT_EQ(200, Send(chunked("/update/pool", 90000)).iStatus);
    // 22 chunks of 4096 bytes, all stored.
    EXPECT_EQ(90112, static_cast<long>(ReadFile(upload).size()));
    handler.SetUploadMax(max);

    // The room: the bound, or the free space less the reserve.
    struct statvfs st;
    ASSERT_EQ(0, statvfs(formDir.c_str(), &st));
    long long freeBytes = static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
    // llUploadRoom gives at most the bound, and at most the free space less UPLOAD_FREE_RESERVE;
    // 16 MiB is allowed for free space that changes between the two measures.
    long long room = handler.llUploadRoom(formDir, 0);
    EXPECT_LE(room, std::max(0ll, freeBytes - CUpdateHandler::UPLOAD_FREE_RESERVE) + 16 * 1024 * 1024);
    EXPECT_LE(room, max);
}

// A client that sends slower than the bounds allow is cut; one address holds
// a bounded number of connections; the others are served meanwhile.
TEST_F(HttpServerTest, SlowClientsAreCutAndOneAddressCannotHoldEveryWorker)
{
    // 2 s of grace (100 ms at the suite's time scale); the drips below would
    // last minutes.
    CProtectedServer p(*s->db, {{"HTTP_AUTH", "off"}, {"HTTP_REQUEST_TIMEOUT", "2"}, {"HTTP_CONNECTIONS_PER_ADDRESS", "3"}});
    ASSERT_GT(p.port, 0);
    auto drip = [](CHttpConnection& c, const std::string& head, int bytes)
    {
        // Sends the head, then one byte at a time, waiting up to 300 ms after each for the server
        // to close; it stops at the first close or failed send.
        if (!c.bSend(head)) return;
        for (int i = 0; i < bytes && c.bSend("x"); i++)
            if (c.bWaitPeerClose(300)) return;
    };
    {
        CHttpConnection body(p.port);
        // The header is complete, with Content-Length 1000, and the body is dripped.
        drip(body, HttpRequest("PUT", "/db/config/smartCharging", "", "Content-Length: 1000\r\n", false), 1000);
        EXPECT_TRUE(body.bPeerClosed()) << "a dripped body is cut";
        CHttpConnection header(p.port);
        // The header itself never ends.
        drip(header, "GET /db/version HTTP/1.1\r\nHost: x\r\nX-Slow: ", 1000);
        EXPECT_TRUE(header.bPeerClosed()) << "a dripped header is cut";
        CHttpConnection upload(p.port);
        drip(upload, HttpRequest("PUT", "/update/pool", "", "Content-Length: 100000\r\n", false), 1000);
        EXPECT_TRUE(upload.bPeerClosed()) << "a dripped upload is cut";
        // The cut upload leaves no file behind.
        EXPECT_FALSE(Velmor::bFileExists(Root() + "/tmp/update_file.zip"));
    }
    // Three connections of one address wait in the middle of their bodies
    // (for half a minute here); a fourth is refused at once; another address
    // is served.
    CProtectedServer patient(*s->db, {{"HTTP_AUTH", "off"}, {"HTTP_REQUEST_TIMEOUT", "600"},
                                      {"HTTP_CONNECTIONS_PER_ADDRESS", "3"}});
    std::vector<std::unique_ptr<CHttpConnection>> held;
    for (int i = 0; i < 3; i++)
    {
        // Three connections from a second loopback address, each with a complete header that
        // announces 10 body bytes and sends none of them.
        held.emplace_back(new CHttpConnection(patient.port, "127.0.0.5"));
        ASSERT_TRUE(held.back()->bSend(
            HttpRequest("PUT", "/db/config/smartCharging", "", "Content-Length: 10\r\n", false)));
    }
    // (Until the server has taken the three: up to 20 s, well within the
    // half minute they are held. A probe taken before a held connection was
    // took its place, and that one was refused: it is opened again.)
    auto hold = [&](std::unique_ptr<CHttpConnection>& c)
    {
        // Replaces a closed connection with a new one in the same state.
        c.reset(new CHttpConnection(patient.port, "127.0.0.5"));
        return c->bSend(HttpRequest("PUT", "/db/config/smartCharging", "", "Content-Length: 10\r\n", false));
    };
    CHttpAnswer more;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Repeats until a fourth request from that address gets a 503, or 20 s have passed.
    while (more.iStatus != 503 && std::chrono::steady_clock::now() < deadline)
    {
        for (auto& c : held)
        {
            // bWaitPeerClose(0) only polls: a held connection found closed is opened again.
            if (c->bWaitPeerClose(0))
            {
                ASSERT_TRUE(hold(c));
            }
        }
        more = patient.Send(HttpRequest("GET", "/db/version"), "127.0.0.5");
        if (more.iStatus != 503) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(503, more.iStatus) << more.szRaw;
    ExpectPlainCause(more, "too many connections from 127.0.0.5: at most 3 at a time");
    // The default address and a third loopback address are served while the three are held.
    EXPECT_EQ(200, patient.Send(HttpRequest("GET", "/db/version")).iStatus);
    EXPECT_EQ(200, patient.Send(HttpRequest("GET", "/db/version"), "127.0.0.6").iStatus);
    // The held connections are closed before the server is stopped.
    held.clear();
}

TEST(WebHelpers, DatesAndQueryValues)
{
    char date[64];
    // Seconds are formatted as a GMT date; -1 is formatted as time 0.
    EXPECT_STREQ("Wed, 01 May 2024 10:20:30 GMT", webs_date_string(1714558830, date, sizeof(date)));
    EXPECT_STREQ("Thu, 01 Jan 1970 00:00:00 GMT",
                 webs_date_string(static_cast<time_t>(-1), date, sizeof(date)));

    struct mg_request_info request;
    // A zeroed request has no query string.
    memset(&request, 0, sizeof(request));
    char value[4];
    EXPECT_EQ(-2, webs_req_get_query_val(&request, "a", value, sizeof(value))) << "no query";
    // value has 4 bytes, room for three characters and the end: "1" and "AB" fit, "toolong" does
    // not.
    request.query_string = "a=1&b=%41%42&c=toolong";
    EXPECT_EQ(1, webs_req_get_query_val(&request, "a", value, sizeof(value)));
    EXPECT_STREQ("1", value);
    // A value found is returned with its length after percent-decoding, so %41%42 gives 2.
    EXPECT_EQ(2, webs_req_get_query_val(&request, "b", value, sizeof(value)));
    EXPECT_STREQ("AB", value);
    EXPECT_EQ(-75, webs_req_get_query_val(&request, "c", value, sizeof(value)));
    EXPECT_EQ(-2, webs_req_get_query_val(&request, "d", value, sizeof(value)));
    EXPECT_EQ(-22, webs_req_get_query_val(&request, nullptr, value, sizeof(value)));

    bool complete = true;
    EXPECT_EQ("HTTP/1.1 500 Internal Server Error\r\n", szHttpErrorAnswer(418, "teapot", complete));
    EXPECT_FALSE(complete) << "a code outside the table is 500 without its text";
    // 404 with no cause gives only its status line, and complete is false here too.
    EXPECT_EQ("HTTP/1.1 404 Not found\r\n", szHttpErrorAnswer(404, "", complete));
    EXPECT_FALSE(complete);
}
