// What the charge point tests share: a controller on the framework link that
// records every frame the manager sends and answers the manager's commands,
// a charge point record in a sandbox whose link is connected to it, a link
// whose central system and writes are scripted (for the handlers alone), and
// a dispatcher that records what the links post to the application.
#pragma once

#include "OcppTestSupport.h"
#include "ShellStubRecorder.h"
#include "TestUtils.h"

#include "chargepoints/CDMConfigChargePoint.h"
#include "chargepoints/CSocketClientChargePoint.h"
#include "shared/ChargePointInterface.h"

#include <libDataModel/CChangeConfigurationResponse.h>
#include <libDataModel/CMeasureMID.h>
#include <libDataModel/CSendLocalListResponse.h>
#include <libDataModel/CTriggerMessageResponse.h>
#include <libDataModel/CUnlockConnectorResponse.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CSerializeBuffer.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/CSlotCallbackManager.h>
#include <libVelmor/CSocketServer.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ZoltTest
{

// One frame as it travelled.
struct CFrameSeen
{
    Velmor::socketFrameHdr_t hdr;
    std::string payload;
    std::chrono::steady_clock::time_point at;

    // Decodes the payload into a record: 0 when it reads.
    int iRead(Velmor::CObject& record) const
    {
        std::string copy = payload;
        Velmor::CSerializeBuffer s(reinterpret_cast<uint8_t*>(&copy[0]), static_cast<long>(copy.size()),
                                   false, false, 1);
        return record.iSerialize(s);
    }
};

inline std::string szEncode(Velmor::CObject& record)
{
    Velmor::ustring bytes;
    Velmor::CSerialize writer(&bytes, true, false, true);
    record.iSerialize(writer);
    return std::string(bytes.begin(), bytes.end());
}

// The controller end of a link: records every charge point frame it receives
// and answers the commands that the manager exchanges. An answer is a record
// (encoded), or nothing when the script says so.
class CRecordingUnit : public Velmor::CSocketServer
{
public:
    typedef std::function<bool(const CFrameSeen& frame, std::string& answer)> Answerer;

    CRecordingUnit() : CSocketServer(nullptr, "recording-unit")
    {
        Answer<DATA_MODEL::CChangeConfigurationResponse>(CMD_CHARGEPOINT_ChangeConfiguration, "Accepted");
        Answer<DATA_MODEL::CSendLocalListResponse>(CMD_CHARGEPOINT_SendLocalList, "Accepted");
        Answer<DATA_MODEL::CTriggerMessageResponse>(CMD_CHARGEPOINT_StartEnroll, "Accepted");
        Answer<DATA_MODEL::CUnlockConnectorResponse>(CMD_CHARGEPOINT_UnlockConnector, "Unlocked");
        SetMeasure(10, 11, 12);
    }
    ~CRecordingUnit() override
    {
        RetireOrigin();
        iStop(true, false);
    }

    bool bStart()
    {
        Configure(0, 102400, "recording-unit");
        if (iCreateThread(true, 5000) != 0) return false;
        return bWaitUntil([&] { return bIsListening(); }, 5000);
    }

    // The command is answered with a record of type T whose status is given.
    template <class T> void Answer(uint16_t iCommand, const char* szStatus)
    {
        std::string szStatusCopy = szStatus;
        SetAnswer(iCommand,
                  [szStatusCopy](const CFrameSeen&, std::string& answer)
                  {
                      T record(nullptr, "answer");
                      record.m_Status.SetVal(szStatusCopy);
                      answer = szEncode(record);
                      return true;
                  });
    }
    void SetMeasure(int l1, int l2, int l3)
    {
        SetAnswer(EVT_CHARGEPOINT_MeasureMID,
                  [l1, l2, l3](const CFrameSeen&, std::string& answer)
                  {
                      DATA_MODEL::CMeasureMID m(nullptr, "answer");
                      m.m_CurrentL1.SetVal(l1);
                      m.m_CurrentL2.SetVal(l2);
                      m.m_CurrentL3.SetVal(l3);
                      answer = szEncode(m);
                      return true;
                  });
    }
    void SetAnswer(uint16_t iCommand, Answerer answerer)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_mapAnswers[iCommand] = std::move(answerer);
    }
    // The command is not answered.
    void Mute(uint16_t iCommand)
    {
        SetAnswer(iCommand, [](const CFrameSeen&, std::string&) { return false; });
    }

    // Sends an event to the manager.
    int iSend(uint16_t iEvent, Velmor::CObject* pRecord, int16_t user1 = 0)
    {
        return iWriteObject(iEvent, pRecord, 0, 0, static_cast<uint16_t>(user1), 0);
    }
    int iSendRaw(uint16_t iEvent, const std::string& payload)
    {
        return iWrite(iEvent, reinterpret_cast<const uint8_t*>(payload.data()),
                      static_cast<long>(payload.size()), 0, 0, 0, 0);
    }

    std::vector<CFrameSeen> Frames()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vFrames;
    }
    std::vector<CFrameSeen> Frames(uint16_t iCommand)
    {
        std::vector<CFrameSeen> out;
        for (const CFrameSeen& f : Frames())
            if (f.hdr.command == iCommand) out.push_back(f);
        return out;
    }
    std::vector<uint16_t> Commands()
    {
        std::vector<uint16_t> out;
        for (const CFrameSeen& f : Frames())
            out.push_back(f.hdr.command);
        return out;
    }
    bool bWaitFor(uint16_t iCommand, size_t n, int iTimeoutMs = 5000)
    {
        return bWaitUntil([&] { return Frames(iCommand).size() >= n; }, iTimeoutMs);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_vFrames.clear();
    }

    long lDispatchTrame(uint8_t* pBuffer, long lSizeTotal, long* plUsed) override
    {
        Velmor::socketFrame_t* pFrame = reinterpret_cast<Velmor::socketFrame_t*>(pBuffer);
        uint16_t iCommand = pFrame->hdr.command;
        if (iCommand < BEGIN_ITF_CMD_CHARGEPOINT)
            return CSocketServer::lDispatchTrame(pBuffer, lSizeTotal, plUsed);
        CFrameSeen frame;
        frame.hdr = pFrame->hdr;
        frame.payload.assign(reinterpret_cast<const char*>(pFrame->pGetData()), pFrame->GetDataSize());
        frame.at = std::chrono::steady_clock::now();
        Answerer answerer;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_vFrames.push_back(frame);
            auto it = m_mapAnswers.find(iCommand);
            if (it != m_mapAnswers.end()) answerer = it->second;
        }
        std::string answer;
        if (answerer && answerer(frame, answer)) iSendRaw(iCommand, answer);
        if (plUsed) *plUsed = lSizeTotal;
        return 1;
    }

private:
    std::mutex m_Mutex;
    std::vector<CFrameSeen> m_vFrames;
    std::map<uint16_t, Answerer> m_mapAnswers;
};

// First member of every sandboxed rig: sandboxes never nest (the inner one
// would end the outer one's root and shell, and what is left of the outer
// rig would then reach the host).
struct CSingleSandbox
{
    CSingleSandbox()
    {
        if (getenv("ZOLT_ROOT") || getenv("ZOLT_SHELL")) abort();
    }
};

// A frame as the link's socket thread hands it to a handler.
class CFrameBuffer
{
public:
    CFrameBuffer(uint16_t iCommand, const std::string& payload, int16_t user1 = 0)
        : m_Buffer(Velmor::FRAME_HEADER_SIZE + payload.size() + 1)
    {
        Velmor::socketFrameHdr_t hdr{};
        hdr.magicNumber = Velmor::FRAME_MAGIC_NUMBER;
        hdr.command = iCommand;
        hdr.user1 = user1;
        hdr.size = static_cast<uint32_t>(payload.size());
        memcpy(m_Buffer.data(), &hdr, sizeof(hdr));
        if (!payload.empty()) memcpy(m_Buffer.data() + sizeof(hdr), payload.data(), payload.size());
    }
    CFrameBuffer(uint16_t iCommand, Velmor::CObject& record, int16_t user1 = 0)
        : CFrameBuffer(iCommand, szEncode(record), user1)
    {
    }
    Velmor::socketFrame_t* Get() { return reinterpret_cast<Velmor::socketFrame_t*>(m_Buffer.data()); }

private:
    std::vector<uint8_t> m_Buffer;
};

// A link whose writes to the unit and whose exchanges with the central
// system are the test's: its handlers run on the test's thread.
class CScriptedLink : public CSocketClientChargePoint
{
public:
    // What the central system does with a request: nothing (no answer), or
    // fill the response (true).
    typedef std::function<bool(DATA_MODEL::CMessageOCPP* pRequest,
                               DATA_MODEL::CMessageResponseOCPP* pResponse)>
        CentralSystem;

    explicit CScriptedLink(CDMConfigChargePoint& record)
        : CSocketClientChargePoint(&record.m_WebSocketClient, "scripted-link", &record)
    {
    }
    ~CScriptedLink() override { RetireOrigin(); }

    int iWriteObject(uint16_t command, Velmor::CObject* pObject, uint16_t, uint16_t, uint16_t user1,
                     uint16_t) override
    {
        CFrameSeen f;
        memset(&f.hdr, 0, sizeof(f.hdr));
        f.hdr.command = command;
        f.hdr.user1 = static_cast<int16_t>(user1);
        if (pObject) f.payload = szEncode(*pObject);
        m_vWritten.push_back(f);
        return Velmor::FRAME_HEADER_SIZE + static_cast<int>(f.payload.size());
    }
    int iWrite(uint16_t command, const uint8_t* pPayload, long size, uint16_t, uint16_t, uint16_t user1,
               uint16_t) override
    {
        CFrameSeen f;
        memset(&f.hdr, 0, sizeof(f.hdr));
        f.hdr.command = command;
        f.hdr.user1 = static_cast<int16_t>(user1);
        if (pPayload) f.payload.assign(reinterpret_cast<const char*>(pPayload), static_cast<size_t>(size));
        m_vWritten.push_back(f);
        return Velmor::FRAME_HEADER_SIZE + static_cast<int>(size);
    }
    using CSocketClientChargePoint::iWrite;

    bool bExchange(DATA_MODEL::CMessageOCPP* pRequest, DATA_MODEL::CMessageResponseOCPP* pResponse) override
    {
        m_vActions.push_back(dynamic_cast<DATA_MODEL::CMessageRequestOCPP*>(pRequest)
                                 ? dynamic_cast<DATA_MODEL::CMessageRequestOCPP*>(pRequest)->szGetAction()
                                 : "");
        return m_CentralSystem && m_CentralSystem(pRequest, pResponse);
    }

    // Runs a worker handler with a payload, as the worker would.
    void RunAsync(void (CSocketClientChargePoint::*handler)(Velmor::CMsg*), const std::string& payload)
    {
        Velmor::CMsg msg(this, false, 0, 0, 0, payload.empty() ? nullptr : payload.data(),
                         static_cast<uint32_t>(payload.size()), 0);
        (this->*handler)(&msg);
    }

    std::vector<CFrameSeen> m_vWritten;
    std::vector<std::string> m_vActions;
    CentralSystem m_CentralSystem;
};

// A dispatcher installed as the application's for as long as it lives: it
// records the events the links post (number, parameters, data) and calls an
// optional hook for each.
class CRecordingDispatcher : public Velmor::CObject
{
public:
    struct CEvent
    {
        uint32_t iEvent;
        int32_t iParam1;
        std::string data;
        uint64_t iOrigin;
    };
    explicit CRecordingDispatcher(std::vector<uint32_t> vEvents)
        : CObject(nullptr, "recording-dispatcher"), m_Manager(nullptr, "dispatcher")
    {
        for (uint32_t e : vEvents)
            m_Manager.pAddCallback(
                e, new Velmor::CSlotCallback<CRecordingDispatcher>(this, &CRecordingDispatcher::OnEvent));
        m_Manager.iCreateThread(true, 5000);
        Velmor::CObject::SetEventManager(&m_Manager, nullptr);
    }
    ~CRecordingDispatcher() override
    {
        Velmor::CObject::SetEventManager(nullptr, nullptr);
        m_Manager.iStop(true, false);
        m_Manager.RemoveAllMsg();
    }
    void OnEvent(Velmor::CMsg* pMsg)
    {
        if (m_Hook) m_Hook(pMsg);
        CEvent e{pMsg->m_iEventId, pMsg->m_iParam1,
                 pMsg->m_pData ? std::string(static_cast<const char*>(pMsg->m_pData), pMsg->m_iDataSize)
                               : std::string(),
                 pMsg->m_iOriginId};
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_vEvents.push_back(e);
    }
    std::vector<CEvent> Events(uint32_t iEvent)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<CEvent> out;
        for (const CEvent& e : m_vEvents)
            if (e.iEvent == iEvent) out.push_back(e);
        return out;
    }
    bool bWaitFor(uint32_t iEvent, size_t n, int iTimeoutMs = 5000)
    {
        return bWaitUntil([&] { return Events(iEvent).size() >= n; }, iTimeoutMs);
    }

    std::function<void(Velmor::CMsg*)> m_Hook;
    Velmor::CSlotCallbackManager m_Manager;

private:
    std::mutex m_Mutex;
    std::vector<CEvent> m_vEvents;
};

// Connects a link to a recording unit (started here).
inline bool bConnectLink(CSocketClientChargePoint& link, CRecordingUnit& unit)
{
    if (!unit.bStart()) return false;
    link.Configure(unit.iGetNumPort(), 102400, "127.0.0.1");
    if (link.iCreateThread(true, 5000) != 0) return false;
    return bWaitUntil([&] { return link.bGetConnected() && unit.bGetConnected(); }, 5000);
}

// A charge point record in a sandbox (files under a temporary root, every
// duration 100 times faster, commands recorded), its link connected to a
// recording unit; the session is not started.
struct CLinkedChargePoint
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    CRecordingUnit unit;
    std::unique_ptr<CDMConfigChargePoint> pCP;

    explicit CLinkedChargePoint(const char* szSerial = "SN-LINK")
    {
        pCP = std::make_unique<CDMConfigChargePoint>(nullptr, "cp");
        pCP->m_SerialNumber.SetVal(szSerial);
    }
    ~CLinkedChargePoint() { pCP.reset(); }
    CDMConfigChargePoint& CP() { return *pCP; }
    CSocketClientChargePoint& Link() { return pCP->m_WebSocketClient.GetLink(); }

    bool bConnect() { return bConnectLink(Link(), unit); }
    // Everything the link wrote before now has reached the unit: a marker
    // frame (TriggerMessage with user1 = 1) is sent and awaited.
    bool bSync()
    {
        size_t n = unit.Frames(CMD_CHARGEPOINT_TriggerMessage).size();
        if (Link().iGetMeterValues() != 0) return false;
        return unit.bWaitFor(CMD_CHARGEPOINT_TriggerMessage, n + 1);
    }
};

} // namespace ZoltTest
