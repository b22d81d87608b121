// The REST client against an in-process HTTP server that records what it
// receives and answers by script.
#include "TestCentralSystem.h"
#include "TestHttpServer.h"
#include "TestUtils.h"

#include "network/CRestClient.h"

#include <libDataModel/CMeasureMID.h>
#include <libVelmor/CClock.h>
#include <libVelmor/FileUtils.h>

#include <civetweb.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

using ZoltTest::CTestHttpServer;

TEST(RestClient, UploadsAFileWithPatch)
{
    VelmorTest::SandboxRoot root;
    CTestHttpServer server;
    ASSERT_GT(server.iPort(), 0);
    std::string szFile = root.Path() + "/image.sfb";
    std::string content;
    for (int i = 0; i < 5000; i++)
        content += static_cast<char>(i * 7);
    std::ofstream(szFile, std::ios::binary) << content;
    CRestClient client;
    EXPECT_EQ(0,
              client.iPatchFile("127.0.0.1", server.iPort(), "/update/KLX2_api_rest", szFile.c_str(), 5000));
    // Whatever the unit answers: the upload went.
    server.Script(500, "no");
    EXPECT_EQ(0,
              client.iPatchFile("127.0.0.1", server.iPort(), "/update/KLX2_api_rest", szFile.c_str(), 5000));
    std::vector<CTestHttpServer::CRequest> requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("PATCH", requests[0].szMethod);
    EXPECT_EQ("/update/KLX2_api_rest", requests[0].szUri);
    EXPECT_EQ("application/zip", requests[0].szContentType);
    EXPECT_EQ("5000", requests[0].szContentLength);
    EXPECT_EQ("gzip, deflate", requests[0].szAcceptEncoding);
    EXPECT_EQ(content, requests[0].szBody);
    // A file that does not exist: the request goes out, the result is -1.
    EXPECT_EQ(-1,
              client.iPatchFile("127.0.0.1", server.iPort(), "/update/x", (szFile + ".none").c_str(), 5000));
    ASSERT_TRUE(VelmorTest::WaitFor([&] { return server.Requests().size() == 3; }));
    EXPECT_EQ("0", server.Requests()[2].szContentLength);
}

TEST(RestClient, TheWaitForAUnitsAnswerIsBounded)
{
    EXPECT_EQ(120000, CRestClient::lUploadAnswerWaitMs(5000));
    EXPECT_EQ(10100, CRestClient::lUploadAnswerWaitMs(1));
    EXPECT_EQ(0, CRestClient::lUploadAnswerWaitMs(0));
    // 100 times faster: two minutes are 1.2 s.
    VelmorTest::SandboxRoot root;
    CTestHttpServer server;
    std::string szFile = root.Path() + "/image.sfb";
    std::ofstream(szFile) << "image";
    server.Script(200, "", true);
    CRestClient client;
    int iRet = -1;
    long lMs = VelmorTest::TimeMs(
        [&] { iRet = client.iPatchFile("127.0.0.1", server.iPort(), "/update/x", szFile.c_str(), 5000); });
    server.Release();
    EXPECT_EQ(0, iRet);
    EXPECT_GE(lMs, 1100);
    EXPECT_LT(lMs, 6000);
}

TEST(RestClient, TextsFilesAndObjects)
{
    VelmorTest::SandboxRoot root;
    Velmor::iMakeDirectory(root.Path() + "/tmp", 0755);
    CTestHttpServer server;
    CRestClient client;
    std::string body;
    server.Script(404, "missing");
    EXPECT_EQ(-1, client.iGet("127.0.0.1", server.iPort(), "/db/x", body, 2000));
    server.Script(200, "{\"a\":1}");
    EXPECT_EQ(0, client.iGet("127.0.0.1", server.iPort(), "/db/x", body, 2000));
    EXPECT_EQ("{\"a\":1}", body);
    EXPECT_EQ("GET", server.Requests().back().szMethod);

    body = "{\"put\":true}";
    server.Script(200, "done");
    EXPECT_EQ(0, client.iPut("127.0.0.1", server.iPort(), "/db/y", body, 2000));
    EXPECT_EQ("done", body);
    EXPECT_EQ("PUT", server.Requests().back().szMethod);
    EXPECT_EQ("{\"put\":true}", server.Requests().back().szBody);
    body = "x";
    server.Script(403, "refused");
    EXPECT_EQ(-1, client.iPut("127.0.0.1", server.iPort(), "/db/y", body, 2000));
    EXPECT_EQ("", body);

    // A download with an empty body makes an empty file.
    server.Script(200, "");
    EXPECT_EQ(0, client.iGetFile("127.0.0.1", server.iPort(), "/f", "empty.bin", 2000));
    std::string content = "x";
    ASSERT_TRUE(Velmor::bReadFile(root.Path() + "/tmp/empty.bin", content));
    EXPECT_EQ("", content);
    server.Script(200, "payload");
    EXPECT_EQ(0, client.iGetFile("127.0.0.1", server.iPort(), "/f", "KLX2.sfb", 2000));
    ASSERT_TRUE(Velmor::bReadFile(root.Path() + "/tmp/KLX2.sfb", content));
    EXPECT_EQ("payload", content);
    server.Script(404, "");
    EXPECT_EQ(-1, client.iGetFile("127.0.0.1", server.iPort(), "/f", "other.bin", 2000));
    EXPECT_FALSE(Velmor::bFileExists(root.Path() + "/tmp/other.bin"));
    // Only names of /tmp itself.
    for (const char* name : {"../escape", "a/b", "..", ""})
        EXPECT_EQ(-1, client.iGetFile("127.0.0.1", server.iPort(), "/f", name, 2000)) << name;

    // An object there and back.
    DATA_MODEL::CMeasureMID sent(nullptr, "measure");
    sent.m_CurrentL1.SetVal(16);
    sent.m_CurrentL2.SetVal(15);
    sent.m_CurrentL3.SetVal(14);
    server.Script(200, "");
    EXPECT_EQ(0, client.iPutObject("127.0.0.1", server.iPort(), "/db/measure", sent, 2000));
    std::string szJson = server.Requests().back().szBody;
    server.Script(200, szJson);
    DATA_MODEL::CMeasureMID got(nullptr, "measure");
    EXPECT_EQ(0, client.iGetObject("127.0.0.1", server.iPort(), "/db/measure", got, 2000)) << szJson;
    EXPECT_EQ(16, got.m_CurrentL1.iGetVal());
    EXPECT_EQ(14, got.m_CurrentL3.iGetVal());
    server.Script(200, "not json");
    EXPECT_EQ(-1, client.iGetObject("127.0.0.1", server.iPort(), "/db/measure", got, 2000));
}

TEST(RestClient, AHostThatCannotBeReached)
{
    CRestClient client;
    std::string body;
    int iPort = 0;
    {
        CTestHttpServer closed;
        iPort = closed.iPort();
    }
    EXPECT_EQ(-1, client.iGet("127.0.0.1", iPort, "/", body, 1000));
    EXPECT_FALSE(body.empty()) << "the connection's error text";
    EXPECT_EQ(-1, client.iPatchFile("127.0.0.1", iPort, "/", "/etc/hostname", 1000));
    EXPECT_EQ(-1, client.iPatchFile(nullptr, iPort, "/", "/etc/hostname", 1000));
    EXPECT_EQ(-1, client.iPatchFile("127.0.0.1", 0, "/", "/etc/hostname", 1000));
}
