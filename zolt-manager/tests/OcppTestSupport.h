// What the OCPP session tests share: a simulated charge point controller on
// the framework link, the charge point under test wired to the test central
// system, and transaction messages.
#pragma once

#include "chargepoints/CDMConfigChargePoint.h"
#include "shared/ChargePointInterface.h"

#include "Deadline.h"
#include "TestCentralSystem.h"

#include <libDataModel/CMeterValuesRequest.h>
#include <libDataModel/CStartTransactionRequest.h>
#include <libDataModel/CStopTransactionRequest.h>
#include <libVelmor/CSocketCallback.h>
#include <libVelmor/CSocketServer.h>
#include <libVelmor/JsonHelpers.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ZoltTest
{

// The silent handling of CALLs that cannot be served ("OCPP_CALLERROR" 0)
// while it lives; CALLERRORs again afterwards.
struct CCallErrorsOff
{
    CCallErrorsOff() { CWebSocketClient::SetProgramOptions("", false); }
    ~CCallErrorsOff() { CWebSocketClient::SetProgramOptions("", true); }
};

// The controller end of the link: records the events the session sends it.
class CFakeUnit : public Velmor::CSocketServer
{
public:
    CFakeUnit() : CSocketServer(nullptr, "fake-unit") {}
    ~CFakeUnit() override { iStop(true, false); }

    bool bStart()
    {
        Configure(0, 102400, "fake-unit");
        if (iCreateThread(true, 5000) != 0) return false;
        for (int i = 0; i < 500 && !bIsListening(); i++)
            usleep(10000);
        return bIsListening();
    }
    int iInitInstance() override
    {
        CSocketServer::iInitInstance();
        for (uint16_t ev : {EVT_CHARGEPOINT_BootNotification, EVT_CHARGEPOINT_Heartbeat,
                            EVT_WEBSOCKET_CONNECTED, EVT_WEBSOCKET_DISCONNECTED})
            pAddCallback(ev, new Velmor::CSocketCallback<CFakeUnit>(this, &CFakeUnit::OnEvent));
        return 0;
    }
    void OnEvent(Velmor::socketFrame_t* pFrame)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_vEvents.push_back(pFrame->hdr.command);
        m_vTimes.push_back(std::chrono::steady_clock::now());
    }
    std::vector<uint16_t> Events()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vEvents;
    }
    // The events received between two moments.
    std::vector<uint16_t> EventsBetween(std::chrono::steady_clock::time_point a,
                                        std::chrono::steady_clock::time_point b)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<uint16_t> out;
        for (size_t i = 0; i < m_vEvents.size(); i++)
            if (m_vTimes[i] >= a && m_vTimes[i] <= b) out.push_back(m_vEvents[i]);
        return out;
    }
    size_t lCount(uint16_t iEvent)
    {
        size_t n = 0;
        for (uint16_t e : Events())
            n += e == iEvent;
        return n;
    }
    void ClearEvents()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_vEvents.clear();
        m_vTimes.clear();
    }

private:
    std::mutex m_Mutex;
    std::vector<uint16_t> m_vEvents;
    std::vector<std::chrono::steady_clock::time_point> m_vTimes;
};

// Waits until pred() holds or the time passes (see Deadline.h).
inline bool bWaitUntil(const std::function<bool()>& pred, int iTimeoutMs)
{
    auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(VelmorTest::iDeadlineMs(iTimeoutMs));
    while (std::chrono::steady_clock::now() < end)
    {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

inline std::unique_ptr<DATA_MODEL::CStartTransactionRequest> MakeStart(int iConnector, const char* szIdTag,
                                                                       int iMeter)
{
    auto p = std::make_unique<DATA_MODEL::CStartTransactionRequest>(nullptr, "CStartTransactionRequest");
    p->m_ConnectorId.SetVal(iConnector);
    p->m_IdTag.SetVal(szIdTag);
    p->m_MeterStart.SetVal(iMeter);
    p->m_Timestamp.SetVal(time(nullptr));
    return p;
}

inline std::unique_ptr<DATA_MODEL::CMeterValuesRequest> MakeMeter(int iConnector, int iTransactionId,
                                                                  int iValue)
{
    auto p = std::make_unique<DATA_MODEL::CMeterValuesRequest>(nullptr, "CMeterValuesRequest");
    p->m_ConnectorId.SetVal(iConnector);
    p->m_TransactionId.SetVal(iTransactionId);
    DATA_MODEL::CDMMeterValue* mv = p->m_MeterValue.pNewObject();
    mv->m_Timestamp.SetVal(time(nullptr));
    DATA_MODEL::CDMSampledValue* sv = mv->m_SampledValue.pNewObject();
    sv->m_Value.SetVal(std::to_string(iValue));
    sv->m_Measurand.SetVal("Energy.Active.Import.Register");
    sv->m_Unit.SetVal("Wh");
    mv->m_SampledValue.iAdd(sv);
    p->m_MeterValue.iAdd(mv);
    return p;
}

inline std::unique_ptr<DATA_MODEL::CStopTransactionRequest> MakeStop(int iTransactionId, const char* szIdTag,
                                                                     int iMeter)
{
    auto p = std::make_unique<DATA_MODEL::CStopTransactionRequest>(nullptr, "CStopTransactionRequest");
    if (szIdTag) p->m_IdTag.SetVal(szIdTag);
    p->m_MeterStop.SetVal(iMeter);
    p->m_Timestamp.SetVal(time(nullptr));
    p->m_TransactionId.SetVal(iTransactionId);
    p->m_Reason.SetVal("Local");
    return p;
}

// One charge point (record, OCPP client, link) set up against a central
// system and a simulated unit.
struct CChargePointRig
{
    std::unique_ptr<CDMConfigChargePoint> pCP;

    explicit CChargePointRig(const char* szSerial = "SN-TEST")
    {
        pCP = std::make_unique<CDMConfigChargePoint>(nullptr, "cp");
        pCP->m_SerialNumber.SetVal(szSerial);
        Keys().m_TransactionMessageAttempts.SetVal(2);
        Keys().m_TransactionMessageRetryInterval.SetVal(30);
    }
    ~CChargePointRig() { pCP.reset(); }
    CWebSocketClient& Client() { return pCP->m_WebSocketClient; }
    CSocketClientChargePoint& Link() { return pCP->m_WebSocketClient.GetLink(); }
    DATA_MODEL::CConfigurationKey& Keys() { return pCP->m_ConfigOCPP.m_ConfigurationKey; }

    // Configures the client toward the central system port.
    void Configure(int iPort, bool bSecure = false, const char* szPath = "/ocpp/SN-TEST")
    {
        Client().SetModeSecure(bSecure);
        Client().SetPath(szPath);
        Client().Configure(iPort, 102400, "127.0.0.1");
    }
    // Connects the link to the unit; with bBoot the unit counts as booted.
    bool bConnectLink(CFakeUnit& unit, bool bBoot = true)
    {
        Link().Configure(unit.iGetNumPort(), 102400, "127.0.0.1");
        if (Link().iCreateThread(true, 5000) != 0) return false;
        if (!bWaitUntil([&] { return Link().bGetConnected() && unit.bGetConnected(); }, 5000)) return false;
        // The link clears the flag when it connects (on its own thread): it is
        // set until it stays.
        for (int i = 0; i < 100; i++)
        {
            Link().SetBootNotificatioReceived(bBoot);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (Link().bGetBootNotificatioReceived() == bBoot) return true;
        }
        return false;
    }
    bool bStartSession() { return Client().iCreateThread(true, 5000) == 0; }
};

} // namespace ZoltTest
