// The pieces of the HTTP server's protection that need no connection: the
// digest Authorization header and its checks, the nonces (issued here,
// expiring, each count once), the password file made at the first start,
// the per-address connection count, the cross-site rule, the multipart
// reader of form uploads and the masking of secrets in what is logged.
#include "TempDir.h"

#include "database/CDMDataBase.h"
#include "web/CHttpClientLimits.h"
#include "web/CHttpDigestNonces.h"
#include "web/CHttpPasswordFile.h"
#include "web/CMultipartReader.h"
#include "web/HttpDigest.h"
#include "web/RequestRules.h"

#include <libVelmor/CRecord.h>
#include <libVelmor/CString.h>
#include <libVelmor/FileUtils.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace
{
CDigestFields Fields(const std::string& nonce, const std::string& nc, const std::string& uri)
{
    CDigestFields f;
    f.szUsername = "installer";
    f.szRealm = "zolt-manager";
    f.szNonce = nonce;
    f.szUri = uri;
    f.szQop = "auth";
    f.szNc = nc;
    f.szCnonce = "0a4f113b";
    return f;
}
} // namespace

TEST(HttpDigest, HeaderFieldsParsedOrRefused)
{
    CDigestFields f;
    std::string cause;
    // RFC 7616's example shape, with a quoted escape and spaces around '='.
    ASSERT_TRUE(bParseDigestHeader("Digest username=\"Mufasa\", realm=\"http-auth@example.org\", uri=\"/dir/index.html\", "
                                   "algorithm=MD5, nonce = \"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001, "
                                   "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", qop=auth, "
                                   "response=\"8ca523f5e9506fed4657c9700eebdbec\", opaque=\"a\\\"b\"",
                                   f, cause))
        << cause;
    EXPECT_EQ("Mufasa", f.szUsername);
    EXPECT_EQ("/dir/index.html", f.szUri);
    EXPECT_EQ("00000001", f.szNc);
    EXPECT_EQ("auth", f.szQop);
    EXPECT_TRUE(bCheckDigestFields(f, cause)) << cause;
    EXPECT_EQ(1ul, ulDigestCount(f.szNc));

    struct Case
    {
        std::string header;
        bool bParses;
        bool bChecks;
    };
    const std::string full = "username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\", cnonce=\"c\", "
                             "response=\"0123456789abcdef0123456789abcdef\"";
    const std::string tooLong = "Digest username=\"" + std::string(DIGEST_FIELD_MAX + 1, 'a') + "\"";
    const Case cases[] = {
        {"Basic dXNlcjpwYXNz", false, false},
        {"Digest", false, false},
        {"Digest username=\"u", false, false},
        {"Digest username=\"u\" realm=\"r\"", false, false},
        {"Digest username=\"u\", username=\"v\"", false, false},
        {"Digest username=\"a\x01\"", false, false},
        {tooLong, false, false},
        {"Digest " + full + ", qop=auth, nc=00000001", true, true},
        {"Digest " + full + ", nc=00000001", true, false},                      // no qop
        {"Digest " + full + ", qop=auth-int, nc=00000001", true, false},        // another qop
        {"Digest " + full + ", qop=auth, nc=1", true, false},                   // short count
        {"Digest " + full + ", qop=auth, nc=00000001, algorithm=SHA-256", true, false},
        {"Digest " + full + ", qop=auth, nc=00000001, algorithm=md5", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.header.substr(0, 80));
        bool bParses = bParseDigestHeader(c.header.c_str(), f, cause);
        EXPECT_EQ(c.bParses, bParses) << cause;
        if (bParses)
        {
            EXPECT_EQ(c.bChecks, bCheckDigestFields(f, cause)) << cause;
        }
    }
}

TEST(HttpDigest, ResponseAndUriOfTheRequest)
{
    // RFC 2617's example (MD5, qop auth): "Mufasa", "Circle Of Life".
    CDigestFields f = Fields("dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "/dir/index.html");
    f.szUsername = "Mufasa";
    f.szRealm = "testrealm@host.com";
    EXPECT_EQ("6629fae49393a05397450978507c4ef1", szDigestResponse(szDigestHa1("Mufasa", "testrealm@host.com",
                                                                                 "Circle Of Life"),
                                                                     f, "GET"));
    // The method is part of the response: the same header cannot serve a PUT.
    EXPECT_NE(szDigestResponse("a", f, "GET"), szDigestResponse("a", f, "PUT"));

    struct Case
    {
        const char* uri;
        const char* path;  // decoded, as civetweb gives it
        const char* query; // as sent
        bool bMatches;
    };
    const Case cases[] = {
        {"/db/config", "/db/config", nullptr, true},
        {"/db/a%20b", "/db/a b", nullptr, true},
        {"/db/cmd/ping?10.0.0.1", "/db/cmd/ping", "10.0.0.1", true},
        {"/db/x%3Fy", "/db/x?y", nullptr, true},
        {"/db/currentTime", "/db/cmd/route", nullptr, false},
        {"/db/cmd/ping?10.0.0.1", "/db/cmd/ping", "10.0.0.2", false},
        {"/db/cmd/ping", "/db/cmd/ping", "10.0.0.1", false},
        {"/db/cmd/ping?", "/db/cmd/ping", nullptr, false},
        {"/db/%zz", "/db/%zz", nullptr, false},
        {"http://host/db/config", "/db/config", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bMatches, bDigestUriMatches(c.uri, c.path, c.query)) << c.uri << " for " << c.path;
}

TEST(HttpDigest, PasswordFileLines)
{
    const std::string text = "# comment installer:zolt-manager:ffffffffffffffffffffffffffffffff\n"
                             "\n"
                             "other:zolt-manager:11111111111111111111111111111111\n"
                             "installer:site 7:22222222222222222222222222222222\r\n"
                             "installer:zolt-manager:3333333333333333333333333333AAAA\n"
                             "installer:zolt-manager:44444444444444444444444444444444\n"
                             "broken:zolt-manager:xyz\n";
    std::string ha1;
    ASSERT_TRUE(bFindDigestHa1(text, "installer", "zolt-manager", ha1));
    EXPECT_EQ("3333333333333333333333333333aaaa", ha1) << "the first line counts, in lower case";
    ASSERT_TRUE(bFindDigestHa1(text, "installer", "site 7", ha1));
    EXPECT_EQ("22222222222222222222222222222222", ha1);
    EXPECT_FALSE(bFindDigestHa1(text, "install", "zolt-manager", ha1));
    EXPECT_FALSE(bFindDigestHa1(text, "installer", "zolt", ha1));
    EXPECT_FALSE(bFindDigestHa1(text, "broken", "zolt-manager", ha1));
    EXPECT_FALSE(bFindDigestHa1(text, "# comment installer", "zolt-manager", ha1));
}

// Times are given: the lifetime, the window of counts and the bound on the
// nonces remembered are checked without waiting.
TEST(HttpDigestNonces, IssuedHereExpiringEachCountOnce)
{
    CHttpDigestNonces nonces;
    ASSERT_TRUE(nonces.bReady());
    nonces.SetLifetimeMs(1000);
    const uint64_t t0 = 5000000;
    std::string n = nonces.szIssue(t0);
    ASSERT_EQ(static_cast<size_t>(CHttpDigestNonces::NONCE_LENGTH), n.size());

    EXPECT_EQ(CHttpDigestNonces::eNonceAccepted, nonces.Use(n, 1, t0 + 10));
    EXPECT_EQ(CHttpDigestNonces::eNonceStale, nonces.Use(n, 1, t0 + 10)) << "the same count twice";
    EXPECT_EQ(CHttpDigestNonces::eNonceAccepted, nonces.Use(n, 3, t0 + 10));
    EXPECT_EQ(CHttpDigestNonces::eNonceAccepted, nonces.Use(n, 2, t0 + 10)) << "a little out of order";
    EXPECT_EQ(CHttpDigestNonces::eNonceStale, nonces.Use(n, 2, t0 + 10));
    EXPECT_EQ(CHttpDigestNonces::eNonceAccepted, nonces.Use(n, 200, t0 + 10));
    EXPECT_EQ(CHttpDigestNonces::eNonceAccepted, nonces.Use(n, 136, t0 + 10)) << "64 below the highest";
    EXPECT_EQ(CHttpDigestNonces::eNonceStale, nonces.Use(n, 135, t0 + 10)) << "beyond the window";
    EXPECT_EQ(CHttpDigestNonces::eNonceStale, nonces.Use(n, 0, t0 + 10));
    EXPECT_EQ(CHttpDigestNonces::eNonceStale, nonces.Use(n, 201, t0 + 1001)) << "expired";

    // Not made here: changed, from another run (another secret), from the
    // future, or no nonce at all.
    std::string changed = n;
    changed[40] = changed[40] == 'a' ? 'b' : 'a';
    EXPECT_EQ(CHttpDigestNonces::eNonceForged, nonces.Use(changed, 1, t0 + 10));
    CHttpDigestNonces other;
    EXPECT_EQ(CHttpDigestNonces::eNonceForged, other.Use(nonces.szIssue(t0), 1, t0 + 10));
    EXPECT_EQ(CHttpDigestNonces::eNonceForged, nonces.Use(nonces.szIssue(t0 + 100), 1, t0 + 10));
    EXPECT_EQ(CHttpDigestNonces::eNonceForged, nonces.Use("0123", 1, t0));
}

TEST(HttpDigestNonces, MemoryBoundedAndForgottenNoncesStale)
{
    CHttpDigestNonces nonces;
    nonces.SetLifetimeMs(1000000);
    const uint64_t t0 = 100;
    std::string first = nonces.szIssue(t0);
    std::string unused = nonces.szIssue(t0);
    ASSERT_EQ(CHttpDigestNonces::eNonceAccepted, nonces.Use(first, 1, t0));
    for (int i = 0; i < CHttpDigestNonces::NONCES_TRACKED; i++)
        ASSERT_EQ(CHttpDigestNonces::eNonceAccepted, nonces.Use(nonces.szIssue(t0), 1, t0));
    // The first was forgotten to make room: it can never be used again. A
    // nonce only issued takes no room (it has no count to replay).
    EXPECT_EQ(CHttpDigestNonces::eNonceStale, nonces.Use(first, 2, t0));
    EXPECT_EQ(CHttpDigestNonces::eNonceAccepted, nonces.Use(unused, 1, t0));
    EXPECT_EQ(CHttpDigestNonces::eNonceStale, nonces.Use(unused, 1, t0));
}

TEST(HttpPasswordFile, MadeOnceOwnerOnlyWithAStrongPassword)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; i++)
    {
        std::string p = CHttpPasswordFile::szGeneratePassword();
        ASSERT_EQ(static_cast<size_t>(CHttpPasswordFile::PASSWORD_LENGTH), p.size());
        for (char c : p)
            ASSERT_NE(nullptr, strchr(CHttpPasswordFile::PASSWORD_ALPHABET, c)) << p;
        seen.insert(p);
    }
    EXPECT_EQ(50u, seen.size());
    EXPECT_GE(strlen(CHttpPasswordFile::PASSWORD_ALPHABET), 57u);

    VelmorTest::TempDir dir("zolt-digest");
    const std::string file = dir.Path() + "/http.digest";
    mode_t old = umask(0);
    int iCreated = CHttpPasswordFile::iCreate(file, "zolt-manager", "Pass-1");
    umask(old);
    ASSERT_EQ(0, iCreated);
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "even with no umask";
    std::string text, password, cause, ha1;
    ASSERT_EQ(0, CHttpPasswordFile::iRead(file, text));
    ASSERT_TRUE(bFindDigestHa1(text, "installer", "zolt-manager", ha1));
    EXPECT_EQ(szDigestHa1("installer", "zolt-manager", "Pass-1"), ha1);
    ASSERT_TRUE(CHttpPasswordFile::bGeneratedPassword(text, "zolt-manager", password, cause)) << cause;
    EXPECT_EQ("Pass-1", password);
    std::vector<std::string> names;
    Velmor::iGetDirectoryList(dir.Path(), names);
    EXPECT_EQ(std::vector<std::string>{"http.digest"}, names) << "no temporary file left";

    // Never made over a file that is there.
    EXPECT_EQ(EEXIST, CHttpPasswordFile::iCreate(file, "zolt-manager", "Pass-2"));
    std::string again;
    CHttpPasswordFile::iRead(file, again);
    EXPECT_EQ(text, again);

    // Changed by the installer: the generated one is not given any more.
    std::string changed = text.substr(0, text.find("installer:")) + "installer:zolt-manager:" +
                          szDigestHa1("installer", "zolt-manager", "mine") + "\n";
    EXPECT_FALSE(CHttpPasswordFile::bGeneratedPassword(changed, "zolt-manager", password, cause));
    EXPECT_NE(std::string::npos, cause.find("changed"));
    EXPECT_FALSE(CHttpPasswordFile::bGeneratedPassword(text, "site 7", password, cause)) << "another realm";
    EXPECT_EQ(ENOENT, CHttpPasswordFile::iRead(dir.Path() + "/missing", text));
}

TEST(HttpClientLimits, ConnectionsPerAddress)
{
    CHttpClientLimits limits;
    limits.SetMaxPerAddress(2);
    int c[5];
    EXPECT_TRUE(limits.bEnter(&c[0], "10.0.0.5"));
    EXPECT_TRUE(limits.bEnter(&c[0], "10.0.0.5")) << "the next request of a counted connection";
    EXPECT_TRUE(limits.bEnter(&c[1], "10.0.0.5"));
    EXPECT_FALSE(limits.bEnter(&c[2], "10.0.0.5"));
    EXPECT_TRUE(limits.bEnter(&c[3], "10.0.0.6")) << "another address";
    EXPECT_EQ(2, limits.iHeldBy("10.0.0.5"));
    limits.Leave(&c[2]); // never counted
    limits.Leave(&c[0]);
    EXPECT_TRUE(limits.bEnter(&c[2], "10.0.0.5"));
    // A connection object reused for another client without its end seen.
    EXPECT_TRUE(limits.bEnter(&c[1], "10.0.0.7"));
    EXPECT_EQ(1, limits.iHeldBy("10.0.0.5"));
    limits.Leave(&c[1]);
    limits.Leave(&c[2]);
    limits.Leave(&c[3]);
    EXPECT_EQ(0, limits.iHeldBy("10.0.0.5") + limits.iHeldBy("10.0.0.6") + limits.iHeldBy("10.0.0.7"));
}

TEST(HttpCrossSite, ChangesOnlyFromThisManagersPagesOrKnownClients)
{
    struct Case
    {
        const char* method;
        const char* origin;
        const char* host;
        const char* header;
        int iCode;
    };
    const Case cases[] = {
        {"GET", "http://evil.example", "192.168.1.10:9999", nullptr, 0},
        {"HEAD", nullptr, "192.168.1.10:9999", nullptr, 0},
        {"OPTIONS", "http://evil.example", "192.168.1.10:9999", nullptr, 0},
        {"POST", "http://192.168.1.10:9999", "192.168.1.10:9999", nullptr, 0}, // the page's own form
        {"PUT", "HTTP://192.168.1.10:9999", "192.168.1.10:9999", "x", 0},
        {"PUT", nullptr, "192.168.1.10:9999", "zolt-manager-page", 0},           // a known client
        {"POST", "http://evil.example", "192.168.1.10:9999", nullptr, 403},
        {"POST", "http://evil.example", "192.168.1.10:9999", "x", 403},
        {"POST", "null", "192.168.1.10:9999", nullptr, 403},
        {"DELETE", "http://192.168.1.10", "192.168.1.10:9999", nullptr, 403}, // another port
        {"PUT", "http://192.168.1.10:9999.evil.example", "192.168.1.10:9999", nullptr, 403},
        {"POST", nullptr, "192.168.1.10:9999", nullptr, 403}, // a form of an old browser
        {"POST", nullptr, "192.168.1.10:9999", "", 403},
        {"PATCH", "http://a", nullptr, nullptr, 403},
    };
    for (const Case& c : cases)
    {
        std::string cause;
        EXPECT_EQ(c.iCode, iCheckCrossSite(c.method, c.origin, c.host, c.header, &cause))
            << c.method << " " << (c.origin ? c.origin : "(no Origin)");
        EXPECT_EQ(c.iCode != 0, !cause.empty()) << cause;
    }
}

// Any split of the body into pieces gives the same parts.
TEST(MultipartReader, PartsWhateverThePieces)
{
    struct Recorder : CMultipartReader::CHandler
    {
        std::string log;
        bool bPartBegins(const std::string& name, const std::string& file, bool bFile) override
        {
            log += "[" + name + (bFile ? "|" + file : "") + "]";
            return name != "skip";
        }
        bool bPartData(const char* p, size_t n) override
        {
            log.append(p, n);
            return true;
        }
        void PartEnds() override { log += "[end]"; }
    };
    std::string boundary;
    ASSERT_TRUE(CMultipartReader::bBoundaryOf("multipart/form-data; boundary=----WebKitFormBoundaryAbC", boundary));
    EXPECT_EQ("----WebKitFormBoundaryAbC", boundary);
    ASSERT_TRUE(CMultipartReader::bBoundaryOf("Multipart/Form-Data; charset=x; boundary=\"a b\"", boundary));
    EXPECT_EQ("a b", boundary);
    EXPECT_FALSE(CMultipartReader::bBoundaryOf("application/json", boundary));
    EXPECT_FALSE(CMultipartReader::bBoundaryOf("multipart/form-data", boundary));
    EXPECT_FALSE(CMultipartReader::bBoundaryOf(("multipart/form-data; boundary=" + std::string(71, 'x')).c_str(),
                                               boundary));

    const std::string b = "XyZ";
    const std::string body = "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"target\"\r\n\r\npool\r\n"
                             "--XyZ  \r\ncontent-disposition: form-data; name=\"file_update\"; filename=\"a;b.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n\r\n--XyY\r\nDATA\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"skip\"\r\n\r\nhidden\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n"
                             "--XyZ--\r\nepilogue --XyZ";
    const std::string expected = "[target]pool[end][file_update|a;b.bin]\r\n--XyY\r\nDATA[end][skip][empty][end]";
    for (size_t piece : {body.size(), size_t(1), size_t(2), size_t(5), size_t(7)})
    {
        SCOPED_TRACE(piece);
        Recorder r;
        CMultipartReader reader(b, r);
        for (size_t i = 0; i < body.size(); i += piece)
            ASSERT_TRUE(reader.bFeed(body.data() + i, std::min(piece, body.size() - i))) << reader.szGetError();
        EXPECT_TRUE(reader.bFinished());
        EXPECT_EQ(expected, r.log);
    }

    const char* const broken[] = {
        "--XyZ\r\nno-colon-here\r\n\r\nx\r\n--XyZ--",          // no Content-Disposition
        "--XyZjunk\r\n",                                         // delimiter not ended
        "--XyZ\r\nContent-Disposition: form-data; name=a\r\n", // then a header too long
    };
    for (const char* text : broken)
    {
        Recorder r;
        CMultipartReader reader(b, r);
        std::string input = text;
        if (input.back() == '\n') input += std::string(CMultipartReader::HEADER_MAX + 10, 'h');
        EXPECT_FALSE(reader.bFeed(input.data(), input.size()) && reader.bFinished()) << text;
    }
    // A body that never closes is not finished.
    Recorder r;
    CMultipartReader open(b, r);
    std::string cut = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue";
    EXPECT_TRUE(open.bFeed(cut.data(), cut.size()));
    EXPECT_FALSE(open.bFinished());
}

// Every write-only text of the tree is masked in what is logged of a body,
// and the masking takes any text.
TEST(HttpSecrets, WriteOnlyLabelsMaskedInLoggedBodies)
{
    CDMDataBase db(nullptr, "db", 64);
    CDMConfigChargePoint* cp = db.m_DMConfig.m_DMListChargePoint.pNewObject();
    cp->m_SerialNumber.SetVal("KLX2-1");
    db.m_DMConfig.m_DMListChargePoint.iAdd(cp);
    cp->SetLabel("KLX2-1");
    int iSecrets = 0;
    std::function<void(Velmor::CObjectData*)> walk = [&](Velmor::CObjectData* p)
    {
        Velmor::CString* s = dynamic_cast<Velmor::CString*>(p);
        if (s && s->bIsWriteOnly())
        {
            iSecrets++;
            EXPECT_TRUE(bIsSecretLabel(s->szGetLabel())) << s->szGetFullName();
        }
        Velmor::CRecord* r = dynamic_cast<Velmor::CRecord*>(p);
        if (r)
            for (Velmor::CObjectData* child : r->GetChildren())
                walk(child);
    };
    walk(&db);
    EXPECT_EQ(6, iSecrets) << "OCPP password, administrator and recovery passwords, Wi-Fi key, PPP password, PIN";

    EXPECT_EQ(R"({"password" : "****","name":"key","key":"****","x":{"pin":"****"},"pin":5})",
              szMaskSecretMembers(R"({"password" : "s3cr\"et","name":"key","key":"wpa","x":{"pin":"1234"},"pin":5})"));
    EXPECT_EQ("\"password\":\"****\"", szMaskSecretMembers("\"password\":\"unterminated"));
    EXPECT_EQ("", szMaskSecretMembers(""));
}
