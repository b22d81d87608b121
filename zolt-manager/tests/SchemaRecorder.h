// The CALLs the clients of the tests sent and the answers they gave,
// checked against the official OCPP 1.6 schemas once all tests have run.
#pragma once

#include "TestCentralSystem.h"

#include <libVelmor/JsonHelpers.h>

#include <cstdio>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ZoltTest
{

class CSchemaRecorder
{
public:
    static CSchemaRecorder& Get()
    {
        static CSchemaRecorder recorder;
        return recorder;
    }
    void Record(const std::vector<CTestCentralSystem::CFrame>& calls)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const CTestCentralSystem::CFrame& f : calls)
        {
            Json::Value item;
            item["action"] = f.json[2];
            item["kind"] = "req";
            item["payload"] = f.json.size() > 3 ? f.json[3] : Json::Value(Json::objectValue);
            m_Items.append(item);
        }
    }
    // One payload of an action, "req" (a CALL) or "conf" (its answer).
    void RecordPayload(const std::string& szAction, const char* szKind, const Json::Value& payload)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Json::Value item;
        item["action"] = szAction;
        item["kind"] = szKind;
        item["payload"] = payload;
        m_Items.append(item);
    }
    size_t lSize()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Items.size();
    }
    // Writes what was recorded to a file of its own in szDir, for one check
    // of all of them once every test process has run.
    bool bSaveIn(const std::string& szDir)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::string path = szDir + "/payloads-" + std::to_string(getpid()) + ".json";
        FILE* f = fopen((path + ".new").c_str(), "w");
        if (!f) return false;
        std::string text = Velmor::szJsonToText(m_Items);
        bool bOk = fwrite(text.data(), 1, text.size(), f) == text.size();
        bOk = fclose(f) == 0 && bOk;
        return bOk && rename((path + ".new").c_str(), path.c_str()) == 0;
    }
    // Runs the validator: its exit code (0: every payload valid) and output.
    int iValidate(std::string& szOutput)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        char path[] = "/tmp/zolt-ocpp-session-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return -1;
        std::string text = Velmor::szJsonToText(m_Items);
        bool bOk = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        std::string cmd =
            std::string("node '") + ZOLT_SOURCE_DIR + "/tools/ocpp-validate/validate.js' " + path + " 2>&1";
        FILE* p = bOk ? popen(cmd.c_str(), "r") : nullptr;
        char buf[4096];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0)
            szOutput.append(buf, n);
        int status = p ? pclose(p) : -1;
        unlink(path);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::mutex m_Mutex;
    Json::Value m_Items{Json::arrayValue};
};

} // namespace ZoltTest
