// An OCPP 1.6 central system for tests and benchmarks, on civetweb's
// WebSocket server: it accepts the sessions of the "ocpp1.6" sub-protocol on
// every path, records what it receives (connections, frames, pings) and
// answers each CALL by script, by default with a valid answer.
#pragma once

#include "Deadline.h"

#include <libVelmor/CTime.h>
#include <libVelmor/JsonHelpers.h>

#include <civetweb.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ZoltTest
{

// Stops a civetweb server of 127.0.0.1: its listening thread notices the stop
// at its next poll (up to seconds), connections wake it at once.
inline void StopServer(mg_context* pContext, int iPort)
{
    std::atomic<bool> bStopped{false};
    std::thread waker(
        [&]
        {
            while (!bStopped)
            {
                int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(iPort));
                if (fd >= 0)
                {
                    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
                    close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    mg_stop(pContext);
    bStopped = true;
    waker.join();
}

class CTestCentralSystem
{
public:
    struct CFrame
    {
        std::string szText;
        Json::Value json;
        int iConnection; // 1 for the first connection, and so on
        std::chrono::steady_clock::time_point at;
    };
    struct CConnection
    {
        std::string szPath;
        std::string szOrigin;
        std::string szProtocol;
        bool bClosed = false;
    };
    // What to do with a CALL: the texts to send back ("%ID%" stands for its
    // unique id), sent one WebSocket message each; none sends nothing.
    // Returning false gives the default answer.
    typedef std::function<bool(const Json::Value& call, std::vector<std::string>& texts)> Script;

    CTestCentralSystem()
    {
        mg_init_library(0);
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "8",
                                 "tcp_nodelay",     "1",           nullptr};
        mg_callbacks callbacks;
        memset(&callbacks, 0, sizeof(callbacks));
        m_pContext = mg_start(&callbacks, this, options);
        if (!m_pContext) return;
        mg_server_port ports[2];
        if (mg_get_server_ports(m_pContext, 2, ports) > 0) m_iPort = ports[0].port;
        static const char* protocols[] = {"ocpp1.6"};
        m_Protocols.nb_subprotocols = 1;
        m_Protocols.subprotocols = protocols;
        mg_set_websocket_handler_with_subprotocols(m_pContext, "/", &m_Protocols, &OnConnect, &OnReady,
                                                   &OnData, &OnClose, this);
    }
    ~CTestCentralSystem()
    {
        if (m_pContext) StopServer(m_pContext, m_iPort);
    }
    CTestCentralSystem(const CTestCentralSystem&) = delete;
    CTestCentralSystem& operator=(const CTestCentralSystem&) = delete;

    int iPort() const { return m_iPort; }
    bool bRunning() const { return m_pContext != nullptr; }

    void SetScript(Script script)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Script = std::move(script);
    }
    void SetBootAnswer(const std::string& szStatus, int iInterval)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_szBootStatus = szStatus;
        m_iBootInterval = iInterval;
    }
    void SetNextTransactionId(int iId)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_iNextTransactionId = iId;
    }
    void SetAnswerPings(bool b)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bAnswerPings = b;
    }

    // The frames received so far (every text message that parsed).
    std::vector<CFrame> Frames()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vFrames;
    }
    // The CALLs received, of one action or of all.
    std::vector<CFrame> Calls(const std::string& szAction = "")
    {
        std::vector<CFrame> out;
        for (const CFrame& f : Frames())
            if (f.json[0].asInt() == 2 && (szAction.empty() || f.json[2].asString() == szAction))
                out.push_back(f);
        return out;
    }
    std::vector<CConnection> Connections()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vConnections;
    }
    std::vector<std::string> Pings()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vPings;
    }
    std::vector<std::string> Pongs()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vPongs;
    }
    size_t lTextMessages()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_lTextMessages;
    }
    bool bConnected()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_pConnection != nullptr;
    }

    // Waits until pred() holds (checked on every event) or the time passes
    // (see Deadline.h).
    bool bWaitFor(const std::function<bool()>& pred, int iTimeoutMs)
    {
        auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(VelmorTest::iDeadlineMs(iTimeoutMs));
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;)
        {
            lock.unlock();
            bool b = pred();
            lock.lock();
            if (b) return true;
            if (m_Changed.wait_until(
                    lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= end)
            {
                lock.unlock();
                return pred();
            }
        }
    }
    bool bWaitForCalls(const std::string& szAction, size_t n, int iTimeoutMs)
    {
        return bWaitFor([&] { return Calls(szAction).size() >= n; }, iTimeoutMs);
    }

    // Sends one message on the current connection; false when there is none.
    bool bSend(int iOpcode, const std::string& szData)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_pConnection) return false;
        return mg_websocket_write(m_pConnection, iOpcode, szData.data(), szData.size()) > 0;
    }
    bool bSendText(const std::string& szText) { return bSend(MG_WEBSOCKET_OPCODE_TEXT, szText); }
    // Ends the current connection with a close frame.
    bool bClose() { return bSend(MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, ""); }

    // The default answer's payload of a CALL.
    Json::Value DefaultAnswer(const std::string& szAction)
    {
        Json::Value p(Json::objectValue);
        if (szAction == "BootNotification")
        {
            p["status"] = m_szBootStatus;
            p["currentTime"] = szNow();
            p["interval"] = m_iBootInterval;
        }
        else if (szAction == "StartTransaction")
        {
            p["idTagInfo"]["status"] = "Accepted";
            p["transactionId"] = m_iNextTransactionId++;
        }
        else if (szAction == "StopTransaction" || szAction == "Authorize")
            p["idTagInfo"]["status"] = "Accepted";
        else if (szAction == "Heartbeat")
            p["currentTime"] = szNow();
        else if (szAction == "DataTransfer")
            p["status"] = "Accepted";
        return p;
    }

    static std::string szNow() { return Velmor::CTime::szGetTimeString(time(nullptr), false); }

private:
    static int OnConnect(const mg_connection* conn, void* user)
    {
        CTestCentralSystem* self = static_cast<CTestCentralSystem*>(user);
        const mg_request_info* info = mg_get_request_info(conn);
        const char* origin = mg_get_header(conn, "Origin");
        const char* protocol = mg_get_header(conn, "Sec-WebSocket-Protocol");
        std::lock_guard<std::mutex> lock(self->m_Mutex);
        CConnection c;
        c.szPath = info && info->local_uri ? info->local_uri : "";
        c.szOrigin = origin ? origin : "";
        c.szProtocol = protocol ? protocol : "";
        self->m_vConnections.push_back(c);
        self->m_Changed.notify_all();
        return 0;
    }
    static void OnReady(mg_connection* conn, void* user)
    {
        CTestCentralSystem* self = static_cast<CTestCentralSystem*>(user);
        std::lock_guard<std::mutex> lock(self->m_Mutex);
        self->m_pConnection = conn;
        self->m_Changed.notify_all();
    }
    static void OnClose(const mg_connection* conn, void* user)
    {
        CTestCentralSystem* self = static_cast<CTestCentralSystem*>(user);
        std::lock_guard<std::mutex> lock(self->m_Mutex);
        if (self->m_pConnection == conn)
        {
            self->m_pConnection = nullptr;
            if (!self->m_vConnections.empty()) self->m_vConnections.back().bClosed = true;
        }
        self->m_Changed.notify_all();
    }
    static int OnData(mg_connection* conn, int flags, char* data, size_t len, void* user)
    {
        CTestCentralSystem* self = static_cast<CTestCentralSystem*>(user);
        int iOpcode = flags & 0x0f;
        std::string szData(data, len);
        std::unique_lock<std::mutex> lock(self->m_Mutex);
        if (iOpcode == MG_WEBSOCKET_OPCODE_PING)
        {
            self->m_vPings.push_back(szData);
            if (self->m_bAnswerPings) mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_PONG, data, len);
            self->m_Changed.notify_all();
            return 1;
        }
        if (iOpcode == MG_WEBSOCKET_OPCODE_PONG)
        {
            self->m_vPongs.push_back(szData);
            self->m_Changed.notify_all();
            return 1;
        }
        if (iOpcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE)
        {
            mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, data, len);
            return 0;
        }
        if (iOpcode != MG_WEBSOCKET_OPCODE_TEXT) return 1;
        self->m_lTextMessages++;
        CFrame frame;
        std::string szError;
        frame.szText = szData;
        frame.iConnection = static_cast<int>(self->m_vConnections.size());
        frame.at = std::chrono::steady_clock::now();
        if (!Velmor::bJsonParse(szData, frame.json, szError) || !frame.json.isArray() ||
            frame.json.size() < 3)
        {
            self->m_Changed.notify_all();
            return 1;
        }
        self->m_vFrames.push_back(frame);
        self->m_Changed.notify_all();
        if (frame.json[0].asInt() != 2) return 1;
        const std::string szId = frame.json[1].asString();
        std::vector<std::string> vTexts;
        Script script = self->m_Script;
        lock.unlock();
        bool bScripted = script && script(frame.json, vTexts);
        lock.lock();
        if (!bScripted)
        {
            Json::Value answer(Json::arrayValue);
            answer.append(3);
            answer.append(szId);
            answer.append(self->DefaultAnswer(frame.json[2].asString()));
            vTexts.push_back(Velmor::szJsonToText(answer));
        }
        for (std::string t : vTexts)
        {
            for (size_t p = t.find("%ID%"); p != std::string::npos; p = t.find("%ID%"))
                t.replace(p, 4, szId);
            mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, t.data(), t.size());
        }
        return 1;
    }

    mg_context* m_pContext = nullptr;
    mg_websocket_subprotocols m_Protocols{};
    int m_iPort = 0;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    mg_connection* m_pConnection = nullptr;
    std::vector<CConnection> m_vConnections;
    std::vector<CFrame> m_vFrames;
    std::vector<std::string> m_vPings;
    std::vector<std::string> m_vPongs;
    size_t m_lTextMessages = 0;
    Script m_Script;
    std::string m_szBootStatus = "Accepted";
    int m_iBootInterval = 300;
    int m_iNextTransactionId = 42;
    bool m_bAnswerPings = true;
};

} // namespace ZoltTest
