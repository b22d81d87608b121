#include "CSimUnit.h"

#include "ChargePointFrames.h"
#include "RecordCatalogue.h"
#include "shared/ChargePointInterface.h"

#include <libVelmor/CClock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace ZoltSim
{

namespace
{
std::string NowIso()
{
    time_t t = time(nullptr);
    struct tm tmUtc;
    gmtime_r(&t, &tmUtc);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tmUtc);
    return buf;
}

// Device milliseconds to real milliseconds (ZOLT_TIME_SCALE, as the manager).
long Scaled(long ms)
{
    return Velmor::CClock::lScaleMs(ms);
}

void Merge(Json::Value& dst, const Json::Value& src)
{
    if (!src.isObject()) return;
    for (const auto& name : src.getMemberNames())
        dst[name] = src[name];
}

std::string ServiceName(uint16_t command)
{
    switch (command)
    {
    case Velmor::CMD_COMMUN_PING:
        return "Ping";
    case Velmor::CMD_COMMUN_VERSION:
        return "Version";
    case Velmor::CMD_COMMUN_PID:
        return "Pid";
    case Velmor::CMD_COMMUN_NAME:
        return "Name";
    case Velmor::CMD_COMMUN_SET_CONFIG:
        return "SetConfig";
    case Velmor::CMD_COMMUN_GET_CONFIG:
        return "GetConfig";
    case Velmor::CMD_COMMUN_SET_LOG_CONFIG:
        return "SetLogConfig";
    case Velmor::CMD_COMMUN_GET_LOG_CONFIG:
        return "GetLogConfig";
    case Velmor::CMD_COMMUN_PONG:
        return "Pong";
    default:
        return "";
    }
}

std::string ServicePayload(uint16_t command, bool bOut)
{
    switch (command)
    {
    case Velmor::CMD_COMMUN_PID:
        return bOut ? "int" : "";
    case Velmor::CMD_COMMUN_NAME:
        return bOut ? "text" : "";
    case Velmor::CMD_COMMUN_GET_LOG_CONFIG:
        return "text";
    default:
        return "";
    }
}

} // namespace

CSimUnit::CSimUnit(CSimContext& context, const CUnitIdentity& identity)
    : m_Context(context), m_Identity(identity),
      m_Server(context.m_Reactor, identity.m_szAddress, context.m_iTcpPort, "klx2-sim"), m_bAuto(true),
      m_lMeterPeriodMs(0), m_bMeterIdle(false), m_lHeartbeatMs(-1), m_bRebootOnReset(true), m_lRebootMs(2000),
      m_bDiscoverable(true), m_lDiscoveryDelayMs(0), m_lAnswerTimeoutMs(120000), m_bConfigOnCmd(true),
      m_bOnline(true), m_bOcppConnected(false), m_iBootIntervalS(0), m_iLimitA(identity.m_iCurrentMaxA),
      m_iPhasesCmd(3), m_bEnroll(false), m_bBlink(false), m_iLocalListVersion(0), m_iLocalListSize(0),
      m_lHeartbeatTimer(0), m_lMeterTimer(0), m_lAutoTimer(0), m_iUploads(0), m_lPendingSeq(0),
      m_lMeterDueMs(0)
{
    for (int i = 1; i <= identity.m_iConnectors; i++)
        m_Connectors.emplace_back(i);
    m_ConfigKeys["HeartbeatInterval"] = "0";
    m_ConfigKeys["MeterValueSampleInterval"] = "0";
    m_ConfigKeys["ConnectionTimeOut"] = "60";
    m_ConfigKeys["NumberOfConnectors"] = std::to_string(identity.m_iConnectors);
    m_Server.m_OnTrace = [this](bool bOut, const Velmor::socketFrameHdr_t& h, const std::string& p)
    { OnTrace(bOut, h, p); };
    m_Server.m_OnFrame = [this](const Velmor::socketFrameHdr_t& h, const std::string& p) { OnFrame(h, p); };
    m_Server.m_OnConnect = [this](const std::string& peer) { OnConnect(peer); };
    m_Server.m_OnDisconnect = [this](const std::string& why) { OnDisconnect(why); };
}

CSimUnit::~CSimUnit() {}

bool CSimUnit::bStart(std::string& szError)
{
    int err = m_Server.iOpen();
    if (err != 0)
    {
        szError = m_Identity.m_szAddress + ":" + std::to_string(m_Context.m_iTcpPort) + ": " + strerror(err);
        return false;
    }
    if (m_Context.m_iHttpPort != 0)
    {
        m_pHttp.reset(new CUnitHttpEndpoint(m_Context.m_Reactor, m_Identity.m_szAddress,
                                            m_Context.m_iHttpPort,
                                            m_Context.m_szUploadDir + "/" + m_Identity.m_szSerial,
                                            [this](Json::Value line)
                                            {
                                                m_iUploads++;
                                                Record(line);
                                            }));
        err = m_pHttp->iOpen();
        if (err != 0)
        {
            szError = m_Identity.m_szAddress + ":" + std::to_string(m_Context.m_iHttpPort) +
                      " (http): " + strerror(err);
            return false;
        }
    }
    return true;
}

void CSimUnit::Record(Json::Value line)
{
    line["unit"] = m_Identity.m_iIndex;
    line["serial"] = m_Identity.m_szSerial;
    m_Context.m_Log.Write(line);
}

void CSimUnit::SetOnline(bool bOnline)
{
    if (bOnline == m_bOnline) return;
    m_bOnline = bOnline;
    Json::Value line;
    line["event"] = bOnline ? "online" : "offline";
    Record(line);
    if (bOnline)
    {
        m_Server.iOpen();
        if (m_pHttp) m_pHttp->iOpen();
    }
    else
    {
        m_Server.Shut();
        if (m_pHttp) m_pHttp->Close();
    }
}

// ---- the link ----

void CSimUnit::OnConnect(const std::string& peer)
{
    Json::Value line;
    line["event"] = "connected";
    line["peer"] = peer;
    Record(line);
    if (m_bAuto)
        m_lAutoTimer = m_Context.m_Reactor.lAfter(Scaled(100),
                                                  [this]()
                                                  {
                                                      m_lAutoTimer = 0;
                                                      RunAutoSequence();
                                                  });
    ArmMeterValues();
}

void CSimUnit::OnDisconnect(const std::string& why)
{
    Json::Value line;
    line["event"] = "disconnected";
    line["reason"] = why;
    Record(line);
    CReactor& reactor = m_Context.m_Reactor;
    for (uint64_t* timer : {&m_lHeartbeatTimer, &m_lMeterTimer, &m_lAutoTimer})
    {
        if (*timer) reactor.Cancel(*timer);
        *timer = 0;
    }
    m_bOcppConnected = false;
    m_szBootStatus.clear();
    // Events still waiting for an answer will not get one.
    std::map<uint16_t, std::deque<CPending>> pending;
    pending.swap(m_Pending);
    Velmor::socketFrameHdr_t none{};
    for (auto& queue : pending)
        for (auto& p : queue.second)
        {
            reactor.Cancel(p.m_lTimer);
            if (p.m_Fn) p.m_Fn(false, none, std::string());
        }
    for (auto& c : m_Connectors)
        c.m_bStarting = false;
}

void CSimUnit::OnTrace(bool bOut, const Velmor::socketFrameHdr_t& hdr, const std::string& payload)
{
    Json::Value line;
    line["dir"] = bOut ? "out" : "in";
    line["channel"] = "tcp";
    line["command"] = hdr.command;
    std::string service = ServiceName(hdr.command);
    line["name"] = service.empty() ? szChargePointFrameName(hdr.command) : service;
    line["header"] = HeaderToJson(hdr);
    DescribePayload(service.empty() ? szChargePointPayload(hdr.command, bOut)
                                    : ServicePayload(hdr.command, bOut),
                    payload, line);
    Record(line);
}

void CSimUnit::TraceDatagram(bool bOut, const Velmor::socketFrameHdr_t& hdr, const std::string& payload,
                             const std::string& peer)
{
    Json::Value line;
    line["dir"] = bOut ? "out" : "in";
    line["channel"] = "udp";
    line["peer"] = peer;
    line["command"] = hdr.command;
    line["name"] = szChargePointFrameName(hdr.command);
    line["header"] = HeaderToJson(hdr);
    DescribePayload(szChargePointPayload(hdr.command, bOut), payload, line);
    Record(line);
}

void CSimUnit::OnFrame(const Velmor::socketFrameHdr_t& hdr, const std::string& payload)
{
    if (hdr.command >= CMD_CHARGEPOINT_ChangeAvailability && hdr.command <= CMD_CHARGEPOINT_ResetFactory)
    {
        OnCommand(hdr, payload);
        return;
    }
    auto it = m_Pending.find(hdr.command);
    if (it != m_Pending.end() && !it->second.empty())
    {
        CPending p = it->second.front();
        it->second.pop_front();
        m_Context.m_Reactor.Cancel(p.m_lTimer);
        if (p.m_Fn) p.m_Fn(true, hdr, payload);
        return;
    }
    OnManagerMessage(hdr, payload);
}

void CSimUnit::OnManagerMessage(const Velmor::socketFrameHdr_t& hdr, const std::string& payload)
{
    switch (hdr.command)
    {
    case EVT_CHARGEPOINT_BootNotification:
    {
        auto rec = pNewRecord("BootNotificationResponse");
        if (!bDecode(*rec, payload)) return;
        Json::Value answer = RecordToJson(*rec);
        m_szBootStatus = answer["status"].asString();
        m_iBootIntervalS = answer["interval"].asInt();
        if (m_szBootStatus == "Accepted") ArmHeartbeat();
        return;
    }
    case EVT_WEBSOCKET_CONNECTED:
        m_bOcppConnected = true;
        return;
    case EVT_WEBSOCKET_DISCONNECTED:
        m_bOcppConnected = false;
        return;
    case EVT_CHARGEPOINT_MeasureMID:
    {
        // The manager's request for the certified meter's currents.
        auto rec = pNewRecord("MeasureMID");
        std::string err;
        bApplyJson(*rec, MeasureFields(), err);
        m_Server.iReply(hdr, hdr.command, szEncode(*rec), 0);
        return;
    }
    default:
        return;
    }
}

// ---- commands of the manager ----

void CSimUnit::OnCommand(const Velmor::socketFrameHdr_t& hdr, const std::string& payload)
{
    Json::Value request(Json::objectValue);
    std::string kind = szChargePointPayload(hdr.command, false);
    if (kind == "int")
    {
        // 4 bytes, little-endian (the manager's time, for example).
        uint32_t u = 0;
        for (size_t i = 0; i < 4 && i < payload.size(); i++)
            u |= static_cast<uint32_t>(static_cast<uint8_t>(payload[i])) << (8 * i);
        request["int"] = payload.size() >= 4 ? static_cast<int32_t>(u) : 0;
    }
    else if (!kind.empty() && !payload.empty())
    {
        auto rec = pNewRecord(kind);
        if (rec && bDecode(*rec, payload)) request = RecordToJson(*rec);
    }
    CAnswer answer = DefaultAnswer(hdr, request);
    if (hdr.command == CMD_CHARGEPOINT_ConfigKLX2)
    {
        answer.m_szPayload = payload;
        answer.m_bRawPayload = true;
    }

    CScript script;
    bool scripted = false;
    auto it = m_Scripts.find(hdr.command);
    if (it != m_Scripts.end())
    {
        script = it->second;
        scripted = true;
        if (it->second.m_iTimes > 0 && --it->second.m_iTimes == 0) m_Scripts.erase(it);
    }
    if (scripted && script.m_bSilent)
    {
        Json::Value line;
        line["event"] = "silent";
        line["command"] = hdr.command;
        Record(line);
        if (script.m_bClose) m_Server.DropPeer();
        return;
    }
    if (scripted)
    {
        Merge(answer.m_Fields, script.m_Fields);
        if (script.m_bRawPayload)
        {
            answer.m_szPayload = script.m_szPayload;
            answer.m_bRawPayload = true;
        }
    }
    if (scripted && script.m_lDelayMs > 0)
    {
        Velmor::socketFrameHdr_t copy = hdr;
        m_Context.m_Reactor.lAfter(Scaled(script.m_lDelayMs),
                                   [this, copy, answer, script]()
                                   {
                                       if (m_Server.bIsConnected()) SendAnswer(copy, answer, &script);
                                   });
        return;
    }
    SendAnswer(hdr, answer, scripted ? &script : nullptr);
}

void CSimUnit::SendAnswer(const Velmor::socketFrameHdr_t& hdr, const CAnswer& answer, const CScript* pScript)
{
    std::string payload = answer.m_szPayload;
    if (!answer.m_bRawPayload && !answer.m_szRecord.empty())
    {
        auto rec = pNewRecord(answer.m_szRecord);
        std::string err;
        if (rec && !bApplyJson(*rec, answer.m_Fields, err))
        {
            Json::Value line;
            line["event"] = "answer-refused";
            line["command"] = hdr.command;
            line["error"] = err;
            Record(line);
        }
        if (rec) payload = szEncode(*rec);
    }
    m_Server.iReply(hdr, hdr.command, payload, pScript ? pScript->m_iError : 0);
    if (pScript && pScript->m_bClose)
    {
        m_Server.DropPeer();
        return;
    }
    bool accepted =
        answer.m_szAccept.empty() || answer.m_Fields.get("status", "").asString() == answer.m_szAccept;
    if (accepted && answer.m_Effect && (!pScript || pScript->m_iError == 0)) answer.m_Effect();
}

CSimUnit::CAnswer CSimUnit::DefaultAnswer(const Velmor::socketFrameHdr_t& hdr, const Json::Value& req)
{
    CAnswer a;
    a.m_szRecord = szChargePointPayload(hdr.command, true);
    Json::Value& f = a.m_Fields;
    f = Json::Value(Json::objectValue);
    auto status = [&](const std::string& s)
    {
        f["status"] = s;
        a.m_szAccept = s;
    };
    switch (hdr.command)
    {
    case CMD_CHARGEPOINT_ChangeAvailability:
    {
        int id = req.get("connectorId", 0).asInt();
        bool inoperative = req.get("type", "").asString() == "Inoperative";
        bool busy = false;
        for (auto& c : m_Connectors)
            if ((id == 0 || c.m_iId == id) && c.m_bInTx) busy = true;
        status(inoperative && busy ? "Scheduled" : "Accepted");
        a.m_Effect = [this, id, inoperative]()
        {
            for (auto& c : m_Connectors)
                if (id == 0 || c.m_iId == id) c.m_bInoperative = inoperative;
            Recompute();
        };
        break;
    }
    case CMD_CHARGEPOINT_ChangeConfiguration:
    {
        std::string key = req.get("key", "").asString(), value = req.get("value", "").asString();
        status(key.empty() ? "Rejected" : "Accepted");
        a.m_Effect = [this, key, value]()
        {
            m_ConfigKeys[key] = value;
            if (key == "MeterValueSampleInterval")
            {
                m_lMeterPeriodMs = atol(value.c_str()) * 1000;
                ArmMeterValues();
            }
            else if (key == "HeartbeatInterval")
            {
                m_iBootIntervalS = atoi(value.c_str());
                ArmHeartbeat();
            }
        };
        break;
    }
    case CMD_CHARGEPOINT_ClearCache:
        status("Accepted");
        break;
    case CMD_CHARGEPOINT_DataTransfer:
        status("Accepted");
        break;
    case CMD_CHARGEPOINT_GetConfiguration:
    {
        Json::Value known(Json::arrayValue), unknown(Json::arrayValue);
        std::vector<std::string> keys;
        if (req["key"].isArray() && req["key"].size() > 0)
            for (const auto& k : req["key"])
                keys.push_back(k.asString());
        else
            for (const auto& kv : m_ConfigKeys)
                keys.push_back(kv.first);
        for (const auto& k : keys)
        {
            auto it = m_ConfigKeys.find(k);
            if (it == m_ConfigKeys.end())
            {
                unknown.append(k);
                continue;
            }
            Json::Value entry;
            entry["key"] = k;
            entry["readonly"] = false;
            entry["value"] = it->second;
            known.append(entry);
        }
        f["configurationKey"] = known;
        f["unknownKey"] = unknown;
        break;
    }
    case CMD_CHARGEPOINT_RemoteStartTransaction:
    {
        int id = req.get("connectorId", 0).asInt();
        std::string tag = req.get("idTag", "").asString();
        CSimConnector* pick = nullptr;
        for (auto& c : m_Connectors)
            if ((id == 0 || c.m_iId == id) && !c.m_bInTx && !c.m_bStarting && !c.m_bInoperative &&
                (!pick || (c.m_bPlugged && !pick->m_bPlugged)))
                pick = &c;
        status(pick ? "Accepted" : "Rejected");
        int chosen = pick ? pick->m_iId : 0;
        a.m_Effect = [this, chosen, tag]()
        {
            CSimConnector* c = pConnector(chosen);
            if (!c) return;
            if (c->m_bPlugged)
                StartTransaction(chosen, tag);
            else
                c->m_szRemoteIdTag = tag;
        };
        break;
    }
    case CMD_CHARGEPOINT_RemoteStopTransaction:
    {
        int tx = req.get("transactionId", -1).asInt();
        int found = 0;
        for (auto& c : m_Connectors)
            if (c.m_bInTx && c.m_iTxId == tx) found = c.m_iId;
        status(found ? "Accepted" : "Rejected");
        a.m_Effect = [this, found]() { StopTransaction(found, "Remote"); };
        break;
    }
    case CMD_CHARGEPOINT_Reset:
    {
        // Sent with a Reset request by the central system's relay, without
        // payload by the manager's own device command.
        std::string reason = req.get("type", "Hard").asString() == "Soft" ? "SoftReset" : "HardReset";
        status("Accepted");
        a.m_Effect = [this, reason]()
        {
            if (!m_bRebootOnReset) return;
            for (auto& c : m_Connectors)
                StopTransaction(c.m_iId, reason);
            Reboot();
        };
        break;
    }
    case CMD_CHARGEPOINT_UnlockConnector:
    {
        int id = req.get("connectorId", 1).asInt();
        status(pConnector(id) ? "Unlocked" : "NotSupported");
        a.m_Effect = [this, id]()
        {
            CSimConnector* c = pConnector(id);
            if (!c) return;
            StopTransaction(id, "UnlockCommand");
            c->m_bPlugged = false;
            Recompute();
        };
        break;
    }
    case CMD_CHARGEPOINT_GetDiagnostics:
        f["fileName"] = "diagnostics-" + m_Identity.m_szSerial + ".log";
        break;
    case CMD_CHARGEPOINT_GetLocalListVersion:
        f["listVersion"] = m_iLocalListVersion;
        break;
    case CMD_CHARGEPOINT_SendLocalList:
    {
        int version = req.get("listVersion", 0).asInt();
        int size = req["localAuthorizationList"].isArray()
                       ? static_cast<int>(req["localAuthorizationList"].size())
                       : 0;
        status("Accepted");
        a.m_Effect = [this, version, size]()
        {
            m_iLocalListVersion = version;
            m_iLocalListSize = size;
        };
        break;
    }
    case CMD_CHARGEPOINT_CancelReservation:
    case CMD_CHARGEPOINT_ReserveNow:
    case CMD_CHARGEPOINT_ClearChargingProfile:
    case CMD_CHARGEPOINT_SetChargingProfile:
        status("Accepted");
        break;
    case CMD_CHARGEPOINT_GetCompositeSchedule:
        status("Accepted");
        f["connectorId"] = req.get("connectorId", 0).asInt();
        break;
    case CMD_CHARGEPOINT_TriggerMessage:
    {
        static const char* supported[] = {"BootNotification",
                                          "DiagnosticsStatusNotification",
                                          "FirmwareStatusNotification",
                                          "Heartbeat",
                                          "MeterValues",
                                          "StatusNotification"};
        std::string message = req.get("requestedMessage", "").asString();
        bool known = std::find(std::begin(supported), std::end(supported), message) != std::end(supported);
        status(known ? "Accepted" : "NotImplemented");
        int connector = req.get("connectorId", 0).asInt();
        int16_t user1 = hdr.user1;
        a.m_Effect = [this, message, connector, user1]() { SendTriggered(message, connector, user1); };
        break;
    }
    case CMD_CHARGEPOINT_ConfigKLX2:
        a.m_Effect = [this]()
        {
            if (!m_bConfigOnCmd) return;
            std::string err;
            bSendEvent(EVT_CHARGEPOINT_ConfigKLX2, Json::Value(), 0, nullptr, err);
        };
        break;
    case CMD_CHARGEPOINT_CurrentMax:
    {
        f = req;
        int limit = req.get("cmdCurrentMax", m_iLimitA).asInt();
        int phases = req.get("cmdPhaseNbr", m_iPhasesCmd).asInt();
        a.m_Effect = [this, limit, phases]()
        {
            m_iLimitA = limit;
            m_iPhasesCmd = phases < 1 ? 1 : phases > 3 ? 3 : phases;
            Json::Value line;
            line["event"] = "limit";
            line["limitA"] = m_iLimitA;
            line["phases"] = m_iPhasesCmd;
            Record(line);
            Recompute();
        };
        break;
    }
    case CMD_CHARGEPOINT_StartEnroll:
        status("Accepted");
        a.m_Effect = [this]() { m_bEnroll = true; };
        break;
    case CMD_CHARGEPOINT_StopEnroll:
        a.m_Effect = [this]() { m_bEnroll = false; };
        break;
    case CMD_CHARGEPOINT_StartBlink:
        a.m_Effect = [this]() { m_bBlink = true; };
        break;
    case CMD_CHARGEPOINT_StopBlink:
        a.m_Effect = [this]() { m_bBlink = false; };
        break;
    case CMD_CHARGEPOINT_ConfigurationKeys:
        a.m_Effect = [this, req]() { m_LastConfigurationKeys = req; };
        break;
    case CMD_CHARGEPOINT_ResetFactory:
        a.m_Effect = [this]()
        {
            m_iLocalListVersion = 0;
            m_iLocalListSize = 0;
            if (!m_bRebootOnReset) return;
            for (auto& c : m_Connectors)
                StopTransaction(c.m_iId, "HardReset");
            Reboot();
        };
        break;
    default:
        break;
    }
    return a;
}

// ---- events of the unit ----

bool CSimUnit::bSendEvent(uint16_t event, const Json::Value& fields, int16_t user1, AnswerFn fn,
                          std::string& szError, bool bDefaults)
{
    std::string name = szChargePointPayload(event, true);
    std::unique_ptr<Velmor::CObjectData> rec = name.empty() ? nullptr : pNewRecord(name);
    std::string payload;
    if (rec)
    {
        // The unit's own values, then the caller's.
        Json::Value all = bDefaults ? DefaultEventFields(event) : Json::Value(Json::objectValue);
        Merge(all, fields);
        if (!bApplyJson(*rec, all, szError))
        {
            szError = name + ": " + szError;
            return false;
        }
        payload = szEncode(*rec);
    }
    if (!m_Server.bIsConnected())
    {
        szError = "unit " + std::to_string(m_Identity.m_iIndex) + " has no manager connection";
        return false;
    }
    if (m_Server.iSend(event, payload, 0, user1) < 0)
    {
        szError = "write failed";
        return false;
    }
    // The manager does not answer an authorisation in enrolment mode.
    bool answered = bManagerAnswers(event) && !(event == EVT_CHARGEPOINT_Authorize && m_bEnroll);
    if (!answered) return true;
    CPending p;
    p.m_Fn = fn;
    p.m_lId = ++m_lPendingSeq;
    uint64_t id = p.m_lId;
    p.m_lTimer = m_Context.m_Reactor.lAfter(Scaled(m_lAnswerTimeoutMs),
                                            [this, event, id]()
                                            {
                                                auto& queue = m_Pending[event];
                                                for (auto it = queue.begin(); it != queue.end(); ++it)
                                                    if (it->m_lId == id)
                                                    {
                                                        AnswerFn f = it->m_Fn;
                                                        queue.erase(it);
                                                        Json::Value line;
                                                        line["event"] = "no-answer";
                                                        line["command"] = event;
                                                        Record(line);
                                                        Velmor::socketFrameHdr_t none{};
                                                        if (f) f(false, none, std::string());
                                                        return;
                                                    }
                                            });
    m_Pending[event].push_back(p);
    return true;
}

Json::Value CSimUnit::DefaultEventFields(uint16_t event) const
{
    Json::Value f(Json::objectValue);
    switch (event)
    {
    case EVT_CHARGEPOINT_BootNotification:
        f["chargePointVendor"] = m_Identity.m_szVendor;
        f["chargePointModel"] = m_Identity.m_szModel;
        f["chargePointSerialNumber"] = m_Identity.m_szSerial;
        f["chargeBoxSerialNumber"] = m_Identity.m_szSerial;
        f["firmwareVersion"] = m_Identity.m_szFirmware;
        f["meterSerialNumber"] = "M" + m_Identity.m_szSerial;
        break;
    case EVT_CHARGEPOINT_StartTransaction:
        f["connectorId"] = 1;
        f["timestamp"] = NowIso();
        break;
    case EVT_CHARGEPOINT_StopTransaction:
        f["timestamp"] = NowIso();
        f["reason"] = "Local";
        break;
    case EVT_CHARGEPOINT_StatusNotification:
        f["connectorId"] = 0;
        f["status"] = "Available";
        f["errorCode"] = "NoError";
        f["timestamp"] = NowIso();
        break;
    case EVT_CHARGEPOINT_DiagnosticsStatusNotification:
    case EVT_CHARGEPOINT_FirmwareStatusNotification:
        f["status"] = "Idle";
        break;
    case EVT_CHARGEPOINT_MeterValues:
        f = MeterValuesFields(m_Connectors.empty() ? 0 : 1, "Sample.Periodic");
        break;
    case EVT_CHARGEPOINT_ConfigKLX2:
        f = DescriptorJson();
        break;
    case EVT_CHARGEPOINT_MeasureMID:
        f = MeasureFields();
        break;
    default:
        break;
    }
    return f;
}

Json::Value CSimUnit::MeterValuesFields(int connector, const std::string& context) const
{
    int wh = 0, phases = 1, tx = -1;
    int amps[3] = {0, 0, 0};
    for (const auto& c : m_Connectors)
    {
        if (connector != 0 && c.m_iId != connector) continue;
        wh += c.iMeterWh();
        int used = c.iPhasesUsed(m_iPhasesCmd);
        for (int p = 0; p < used; p++)
            amps[p] += c.m_iDrawA;
        phases = std::max(phases, used);
        if (connector != 0 && c.m_bInTx) tx = c.m_iTxId;
    }
    Json::Value f;
    f["connectorId"] = connector;
    if (tx >= 0) f["transactionId"] = tx;
    Json::Value sampled(Json::arrayValue);
    auto add = [&](const std::string& value, const std::string& measurand, const std::string& unit,
                   const std::string& phase)
    {
        Json::Value s;
        s["value"] = value;
        s["context"] = context;
        s["measurand"] = measurand;
        s["unit"] = unit;
        s["location"] = "Outlet";
        if (!phase.empty()) s["phase"] = phase;
        sampled.append(s);
    };
    add(std::to_string(wh), "Energy.Active.Import.Register", "Wh", "");
    static const char* names[] = {"L1", "L2", "L3"};
    for (int p = 0; p < 3; p++)
        add(std::to_string(amps[p]), "Current.Import", "A", names[p]);
    add(std::to_string((amps[0] + amps[1] + amps[2]) * CSimConnector::VOLTS), "Power.Active.Import", "W", "");
    Json::Value mv;
    mv["timestamp"] = NowIso();
    mv["sampledValue"] = sampled;
    f["meterValue"].append(mv);
    return f;
}

Json::Value CSimUnit::MeasureFields() const
{
    int amps[3] = {0, 0, 0};
    for (const auto& c : m_Connectors)
        for (int p = 0; p < c.iPhasesUsed(m_iPhasesCmd); p++)
            amps[p] += c.m_iDrawA;
    Json::Value f;
    f["currentL1"] = amps[0];
    f["currentL2"] = amps[1];
    f["currentL3"] = amps[2];
    return f;
}

Json::Value CSimUnit::DescriptorJson() const
{
    Json::Value d;
    d["master"] = m_Identity.m_bMaster;
    d["model"] = m_Identity.m_szModel;
    d["statusConnector1"] = m_Connectors.size() > 0 ? m_Connectors[0].m_szStatus : "Unavailable";
    d["statusConnector2"] = m_Connectors.size() > 1 ? m_Connectors[1].m_szStatus : "Unavailable";
    d["onlyHC"] = false;
    d["serialNumber"] = m_Identity.m_szSerial;
    d["ipv4Address"]["address"] = m_Identity.m_szAddress;
    d["ipv4Address"]["subnet"] = "255.0.0.0";
    d["ipv4Address"]["addressingType"] = "Static";
    d["macAddress"] = m_Identity.m_szMac;
    d["currentMax"] = m_Identity.m_iCurrentMaxA;
    d["configMainPower"] = 0;
    return d;
}

std::string CSimUnit::szDescriptorPayload()
{
    auto rec = pNewRecord("ConfigKLX2");
    std::string err;
    bApplyJson(*rec, DescriptorJson(), err);
    return szEncode(*rec);
}

// ---- the vehicle model ----

CSimConnector* CSimUnit::pConnector(int id)
{
    for (auto& c : m_Connectors)
        if (c.m_iId == id) return &c;
    return nullptr;
}

void CSimUnit::Integrate()
{
    int64_t now = CReactor::lNowUs();
    double scale = Velmor::CClock::dGetScale();
    for (auto& c : m_Connectors)
        c.Integrate(now, scale, c.iPhasesUsed(m_iPhasesCmd));
}

int CSimUnit::iConnectorShareA() const
{
    int drawing = 0;
    for (const auto& c : m_Connectors)
        if (c.m_bInTx && !c.m_bEvFull) drawing++;
    return drawing > 1 ? m_iLimitA / drawing : m_iLimitA;
}

void CSimUnit::Recompute()
{
    Integrate();
    int share = iConnectorShareA();
    for (auto& c : m_Connectors)
    {
        int draw = 0;
        std::string target = c.szTargetStatus(share, &draw);
        if (draw != c.m_iDrawA)
        {
            c.m_iDrawA = draw;
            Json::Value line;
            line["event"] = "current";
            line["connector"] = c.m_iId;
            line["drawA"] = draw;
            line["limitA"] = m_iLimitA;
            line["phases"] = c.iPhasesUsed(m_iPhasesCmd);
            Record(line);
        }
        if (target != c.m_szStatus)
        {
            c.m_szStatus = target;
            NotifyStatus(c.m_iId);
        }
    }
}

void CSimUnit::NotifyStatus(int connector)
{
    Json::Value f;
    f["connectorId"] = connector;
    if (connector == 0)
    {
        bool all = !m_Connectors.empty();
        for (const auto& c : m_Connectors)
            all = all && c.m_bInoperative;
        f["status"] = all ? "Unavailable" : "Available";
        f["errorCode"] = "NoError";
    }
    else
    {
        CSimConnector* c = pConnector(connector);
        if (!c) return;
        f["status"] = c->m_szStatus;
        f["errorCode"] = c->m_szErrorCode;
    }
    std::string err;
    bSendEvent(EVT_CHARGEPOINT_StatusNotification, f, 0, nullptr, err);
}

void CSimUnit::StartTransaction(int connector, const std::string& idTag)
{
    CSimConnector* c = pConnector(connector);
    if (!c || c->m_bInTx || c->m_bStarting) return;
    c->m_bStarting = true;
    c->m_szIdTag = idTag;
    c->m_szRemoteIdTag.clear();
    Integrate();
    Json::Value f;
    f["connectorId"] = connector;
    f["idTag"] = idTag;
    f["meterStart"] = c->iMeterWh();
    f["reservationId"] = 0;
    f["timestamp"] = NowIso();
    std::string err;
    bool sent = bSendEvent(
        EVT_CHARGEPOINT_StartTransaction, f, 0,
        [this, connector](bool bAnswered, const Velmor::socketFrameHdr_t&, const std::string& payload)
        {
            CSimConnector* conn = pConnector(connector);
            if (!conn || !conn->m_bStarting) return;
            conn->m_bStarting = false;
            std::string tagStatus = "Accepted";
            int tx = 0;
            if (bAnswered)
            {
                auto rec = pNewRecord("StartTransactionResponse");
                if (bDecode(*rec, payload))
                {
                    Json::Value answer = RecordToJson(*rec);
                    tx = answer.get("transactionId", 0).asInt();
                    if (answer["idTagInfo"].isObject())
                        tagStatus = answer["idTagInfo"].get("status", "Accepted").asString();
                }
            }
            Json::Value line;
            line["event"] = "transaction";
            line["connector"] = connector;
            line["transactionId"] = tx;
            line["idTagStatus"] = tagStatus;
            line["answered"] = bAnswered;
            Record(line);
            conn->m_iTxId = tx;
            conn->m_bInTx = true;
            conn->m_lLastUs = 0;
            // Refused by the central system: the unit ends it at once.
            if (tagStatus != "Accepted" && tagStatus != "Disconnected")
                StopTransaction(connector, "DeAuthorized");
            else
                Recompute();
        },
        err);
    if (!sent)
    {
        c->m_bStarting = false;
        Json::Value line;
        line["event"] = "error";
        line["error"] = err;
        Record(line);
    }
}

void CSimUnit::StopTransaction(int connector, const std::string& reason)
{
    CSimConnector* c = pConnector(connector);
    if (!c || !c->m_bInTx) return;
    Integrate();
    Json::Value f;
    f["idTag"] = c->m_szIdTag;
    f["meterStop"] = c->iMeterWh();
    f["timestamp"] = NowIso();
    f["transactionId"] = c->m_iTxId;
    f["reason"] = reason;
    c->m_bInTx = false;
    c->m_bEvFull = false;
    c->m_szStatus = c->m_bPlugged ? "Finishing" : "Available";
    std::string err;
    bSendEvent(EVT_CHARGEPOINT_StopTransaction, f, 0, nullptr, err);
    NotifyStatus(connector);
    Recompute();
}

bool CSimUnit::bPlug(const Json::Value& request, std::string& szError)
{
    int id = request.get("connector", 0).asInt();
    CSimConnector* c = nullptr;
    if (id == 0)
    {
        for (auto& conn : m_Connectors)
            if (!conn.m_bPlugged)
            {
                c = &conn;
                break;
            }
    }
    else
        c = pConnector(id);
    if (!c || c->m_bPlugged)
    {
        szError = "no free connector";
        return false;
    }
    c->m_bPlugged = true;
    c->m_bEvFull = false;
    c->m_iDemandA = request.get("demandA", 32).asInt();
    c->m_iPhases = request.get("phases", 3).asInt();
    c->m_szStatus = "Preparing";
    NotifyStatus(c->m_iId);
    std::string tag = request.get("idTag", "").asString();
    int connector = c->m_iId;
    if (tag.empty() && !c->m_szRemoteIdTag.empty())
    {
        StartTransaction(connector, c->m_szRemoteIdTag);
        return true;
    }
    if (tag.empty()) return true;
    if (!request.get("authorize", true).asBool())
    {
        StartTransaction(connector, tag);
        return true;
    }
    return bAuthorize(
        tag, connector,
        [this, connector, tag](const std::string& tagStatus)
        {
            CSimConnector* conn = pConnector(connector);
            if (conn && conn->m_bPlugged && tagStatus == "Accepted") StartTransaction(connector, tag);
        },
        szError);
}

bool CSimUnit::bAuthorize(const std::string& idTag, int connector,
                          std::function<void(const std::string&)> then, std::string& szError)
{
    Json::Value f;
    f["idTag"] = idTag;
    return bSendEvent(
        EVT_CHARGEPOINT_Authorize, f, 0,
        [this, connector, idTag, then](bool bAnswered, const Velmor::socketFrameHdr_t&,
                                       const std::string& payload)
        {
            std::string tagStatus;
            if (bAnswered)
            {
                auto rec = pNewRecord("AuthorizeResponse");
                if (bDecode(*rec, payload))
                    tagStatus = RecordToJson(*rec)["idTagInfo"].get("status", "").asString();
            }
            Json::Value line;
            line["event"] = "authorize";
            if (connector) line["connector"] = connector;
            line["idTag"] = idTag;
            line["idTagStatus"] = tagStatus;
            Record(line);
            then(tagStatus);
        },
        szError);
}

bool CSimUnit::bUnplug(int connector, std::string& szError)
{
    CSimConnector* c = pConnector(connector);
    if (!c || !c->m_bPlugged)
    {
        szError = "no vehicle on that connector";
        return false;
    }
    StopTransaction(connector, "EVDisconnected");
    c->m_bPlugged = false;
    c->m_szRemoteIdTag.clear();
    Recompute();
    return true;
}

bool CSimUnit::bStopCharging(int connector, const std::string& reason, std::string& szError)
{
    CSimConnector* c = pConnector(connector);
    if (!c || !c->m_bInTx)
    {
        szError = "no transaction on that connector";
        return false;
    }
    StopTransaction(connector, reason.empty() ? "Local" : reason);
    return true;
}

bool CSimUnit::bEvFull(int connector, bool bFull, std::string& szError)
{
    CSimConnector* c = pConnector(connector);
    if (!c)
    {
        szError = "no such connector";
        return false;
    }
    c->m_bEvFull = bFull;
    Recompute();
    return true;
}

bool CSimUnit::bBadge(const std::string& idTag, std::string& szError)
{
    return bAuthorize(
        idTag, 0,
        [this, idTag](const std::string& tagStatus)
        {
            if (tagStatus != "Accepted") return;
            // The badge ends its own charge, or starts one on a waiting vehicle.
            for (auto& c : m_Connectors)
                if (c.m_bInTx && c.m_szIdTag == idTag)
                {
                    StopTransaction(c.m_iId, "Local");
                    return;
                }
            for (auto& c : m_Connectors)
                if (c.m_bPlugged && !c.m_bInTx && !c.m_bStarting)
                {
                    StartTransaction(c.m_iId, idTag);
                    return;
                }
        },
        szError);
}

bool CSimUnit::bSetStatus(int connector, const std::string& status, const std::string& errorCode,
                          std::string& szError)
{
    CSimConnector* c = pConnector(connector);
    if (!c && connector != 0)
    {
        szError = "no such connector";
        return false;
    }
    if (c)
    {
        c->m_szStatus = status;
        c->m_szErrorCode = errorCode.empty() ? "NoError" : errorCode;
    }
    Json::Value f;
    f["connectorId"] = connector;
    f["status"] = status;
    f["errorCode"] = errorCode.empty() ? "NoError" : errorCode;
    return bSendEvent(EVT_CHARGEPOINT_StatusNotification, f, 0, nullptr, szError);
}

// ---- periodic and automatic behaviour ----

void CSimUnit::RunAutoSequence()
{
    std::string err;
    bSendEvent(EVT_CHARGEPOINT_BootNotification, Json::Value(), 0, nullptr, err);
    NotifyStatus(0);
    for (auto& c : m_Connectors)
        NotifyStatus(c.m_iId);
}

void CSimUnit::SendTriggered(const std::string& message, int connector, int16_t user1)
{
    std::string err;
    if (message == "BootNotification")
        bSendEvent(EVT_CHARGEPOINT_BootNotification, Json::Value(), 0, nullptr, err);
    else if (message == "Heartbeat")
        bSendEvent(EVT_CHARGEPOINT_Heartbeat, Json::Value(), 0, nullptr, err);
    else if (message == "MeterValues")
    {
        Integrate();
        bSendEvent(EVT_CHARGEPOINT_MeterValues, MeterValuesFields(connector, "Trigger"), user1, nullptr, err,
                   false);
    }
    else if (message == "StatusNotification")
    {
        if (connector != 0)
            NotifyStatus(connector);
        else
        {
            NotifyStatus(0);
            for (auto& c : m_Connectors)
                NotifyStatus(c.m_iId);
        }
    }
    else if (message == "DiagnosticsStatusNotification")
        bSendEvent(EVT_CHARGEPOINT_DiagnosticsStatusNotification, Json::Value(), 0, nullptr, err);
    else if (message == "FirmwareStatusNotification")
        bSendEvent(EVT_CHARGEPOINT_FirmwareStatusNotification, Json::Value(), 0, nullptr, err);
}

void CSimUnit::Reboot()
{
    Json::Value line;
    line["event"] = "reboot";
    line["offlineMs"] = static_cast<Json::Int64>(m_lRebootMs);
    Record(line);
    // Let the answer and the last frames leave before the link goes down.
    m_Context.m_Reactor.lAfter(50,
                               [this]()
                               {
                                   m_Server.Shut();
                                   m_Context.m_Reactor.lAfter(Scaled(m_lRebootMs),
                                                              [this]()
                                                              {
                                                                  if (m_bOnline) m_Server.iOpen();
                                                              });
                               });
}

void CSimUnit::ArmHeartbeat()
{
    if (m_lHeartbeatTimer) m_Context.m_Reactor.Cancel(m_lHeartbeatTimer);
    m_lHeartbeatTimer = 0;
    long period = m_lHeartbeatMs >= 0 ? m_lHeartbeatMs : static_cast<long>(m_iBootIntervalS) * 1000;
    if (period <= 0 || !m_Server.bIsConnected()) return;
    m_lHeartbeatTimer =
        m_Context.m_Reactor.lAfter(Scaled(period),
                                   [this]()
                                   {
                                       m_lHeartbeatTimer = 0;
                                       std::string err;
                                       bSendEvent(EVT_CHARGEPOINT_Heartbeat, Json::Value(), 0, nullptr, err);
                                       ArmHeartbeat();
                                   });
}

void CSimUnit::ArmMeterValues(bool bNext)
{
    if (m_lMeterTimer) m_Context.m_Reactor.Cancel(m_lMeterTimer);
    m_lMeterTimer = 0;
    if (m_lMeterPeriodMs <= 0 || !m_Server.bIsConnected()) return;
    // A fixed rate: each sample is due one period after the previous one was
    // due, whatever time sending it took. A new series starts at a phase of
    // its own (spread by the unit's index), as independent units do: units
    // switched on together do not all send in the same instant.
    int64_t now = CReactor::lNowMs(), period = Scaled(m_lMeterPeriodMs);
    double phase = std::fmod(m_Identity.m_iIndex * 0.6180339887, 1.0);
    m_lMeterDueMs = bNext && m_lMeterDueMs + period > now
                        ? m_lMeterDueMs + period
                        : now + 1 + static_cast<int64_t>(phase * static_cast<double>(period));
    m_lMeterTimer = m_Context.m_Reactor.lAfter(
        static_cast<long>(m_lMeterDueMs - now),
        [this]()
        {
            m_lMeterTimer = 0;
            Integrate();
            std::string err;
            bool any = false;
            for (auto& c : m_Connectors)
                if (c.m_bInTx)
                {
                    any = true;
                    bSendEvent(EVT_CHARGEPOINT_MeterValues, MeterValuesFields(c.m_iId, "Sample.Periodic"), 0,
                               nullptr, err, false);
                }
            if (!any && m_bMeterIdle)
                bSendEvent(EVT_CHARGEPOINT_MeterValues, MeterValuesFields(0, "Sample.Periodic"), 0, nullptr,
                           err, false);
            ArmMeterValues(true);
        });
}

// ---- control ----

Json::Value CSimUnit::Describe() const
{
    Json::Value d;
    d["unit"] = m_Identity.m_iIndex;
    d["serial"] = m_Identity.m_szSerial;
    d["address"] = m_Identity.m_szAddress;
    d["port"] = m_Server.iGetPort();
    d["httpPort"] = m_pHttp ? m_pHttp->iGetPort() : 0;
    d["model"] = m_Identity.m_szModel;
    d["firmware"] = m_Identity.m_szFirmware;
    d["master"] = m_Identity.m_bMaster;
    d["online"] = m_bOnline;
    d["connected"] = m_Server.bIsConnected();
    d["ocppConnected"] = m_bOcppConnected;
    d["bootStatus"] = m_szBootStatus;
    d["bootInterval"] = m_iBootIntervalS;
    d["limitA"] = m_iLimitA;
    d["phases"] = m_iPhasesCmd;
    d["enroll"] = m_bEnroll;
    d["blink"] = m_bBlink;
    d["localListVersion"] = m_iLocalListVersion;
    d["localListSize"] = m_iLocalListSize;
    d["uploads"] = m_iUploads;
    for (const auto& kv : m_ConfigKeys)
        d["configKeys"][kv.first] = kv.second;
    if (!m_LastConfigurationKeys.isNull()) d["configurationKeys"] = m_LastConfigurationKeys;
    Json::Value s;
    s["auto"] = m_bAuto;
    s["meterPeriodMs"] = static_cast<Json::Int64>(m_lMeterPeriodMs);
    s["meterIdle"] = m_bMeterIdle;
    s["heartbeatMs"] = static_cast<Json::Int64>(m_lHeartbeatMs);
    s["rebootOnReset"] = m_bRebootOnReset;
    s["rebootMs"] = static_cast<Json::Int64>(m_lRebootMs);
    s["discoverable"] = m_bDiscoverable;
    s["discoveryDelayMs"] = static_cast<Json::Int64>(m_lDiscoveryDelayMs);
    s["answerTimeoutMs"] = static_cast<Json::Int64>(m_lAnswerTimeoutMs);
    s["configOnCommand"] = m_bConfigOnCmd;
    s["mute"] = m_Server.m_bMute;
    d["settings"] = s;
    for (const auto& c : m_Connectors)
    {
        Json::Value cj;
        cj["connector"] = c.m_iId;
        cj["status"] = c.m_szStatus;
        cj["errorCode"] = c.m_szErrorCode;
        cj["plugged"] = c.m_bPlugged;
        cj["inTransaction"] = c.m_bInTx;
        cj["transactionId"] = c.m_iTxId;
        cj["idTag"] = c.m_szIdTag;
        cj["demandA"] = c.m_iDemandA;
        cj["drawA"] = c.m_iDrawA;
        cj["energyWh"] = c.iMeterWh();
        d["connectors"].append(cj);
    }
    return d;
}

bool CSimUnit::bSet(const Json::Value& settings, std::string& szError)
{
    for (const auto& name : settings.getMemberNames())
    {
        const Json::Value& v = settings[name];
        if (name == "cmd" || name == "unit" || name == "id") continue;
        if (name == "auto")
            m_bAuto = v.asBool();
        else if (name == "meterPeriodMs")
        {
            m_lMeterPeriodMs = v.asInt64();
            ArmMeterValues();
        }
        else if (name == "meterIdle")
            m_bMeterIdle = v.asBool();
        else if (name == "heartbeatMs")
        {
            m_lHeartbeatMs = v.asInt64();
            ArmHeartbeat();
        }
        else if (name == "rebootOnReset")
            m_bRebootOnReset = v.asBool();
        else if (name == "rebootMs")
            m_lRebootMs = v.asInt64();
        else if (name == "discoverable")
            m_bDiscoverable = v.asBool();
        else if (name == "discoveryDelayMs")
            m_lDiscoveryDelayMs = v.asInt64();
        else if (name == "answerTimeoutMs")
            m_lAnswerTimeoutMs = v.asInt64();
        else if (name == "configOnCommand")
            m_bConfigOnCmd = v.asBool();
        else if (name == "mute")
            m_Server.m_bMute = v.asBool();
        else if (name == "httpDelayMs" && m_pHttp)
            m_pHttp->m_lDelayMs = Scaled(v.asInt64());
        else if (name == "httpStatus" && m_pHttp)
            m_pHttp->m_iStatus = v.asInt();
        else if (name == "firmware")
            m_Identity.m_szFirmware = v.asString();
        else if (name == "model")
            m_Identity.m_szModel = v.asString();
        else if (name == "master")
            m_Identity.m_bMaster = v.asBool();
        else if (name == "currentMaxA")
            m_Identity.m_iCurrentMaxA = v.asInt();
        else if (name == "limitA")
        {
            m_iLimitA = v.asInt();
            Recompute();
        }
        else
        {
            szError = "unknown setting \"" + name + "\"";
            return false;
        }
    }
    return true;
}

bool CSimUnit::bScript(const Json::Value& request, std::string& szError)
{
    const Json::Value& c = request["command"];
    uint16_t command =
        c.isIntegral() ? static_cast<uint16_t>(c.asUInt()) : iChargePointFrameNumber(c.asString(), false);
    if (command < CMD_CHARGEPOINT_ChangeAvailability || command > CMD_CHARGEPOINT_ResetFactory)
    {
        szError = "script needs a command 1000-1026";
        return false;
    }
    if (request.get("clear", false).asBool())
    {
        m_Scripts.erase(command);
        return true;
    }
    CScript s;
    if (request.isMember("fields")) s.m_Fields = request["fields"];
    if (request.isMember("status")) s.m_Fields["status"] = request["status"];
    s.m_bSilent = request.get("silent", false).asBool();
    s.m_lDelayMs = request.get("delayMs", 0).asInt64();
    s.m_iError = static_cast<uint16_t>(request.get("error", 0).asUInt());
    s.m_bClose = request.get("close", false).asBool();
    s.m_iTimes = request.get("times", -1).asInt();
    std::string err;
    s.m_bRawPayload = bRequestPayload(request, s.m_szPayload, err);
    if (!err.empty())
    {
        szError = err;
        return false;
    }
    m_Scripts[command] = s;
    return true;
}

bool CSimUnit::bSendFrame(const Json::Value& request, std::string& szError)
{
    if (!m_Server.bIsConnected())
    {
        szError = "unit " + std::to_string(m_Identity.m_iIndex) + " has no manager connection";
        return false;
    }
    if (request.isMember("raw"))
    {
        std::string bytes;
        if (!bFromHex(request["raw"].asString(), bytes))
        {
            szError = "raw is not hexadecimal";
            return false;
        }
        m_Server.iSendRaw(bytes);
        Json::Value line;
        line["dir"] = "out";
        line["channel"] = "tcp";
        line["raw"] = request["raw"];
        Record(line);
        return true;
    }
    const Json::Value& c = request["command"];
    uint16_t command =
        c.isIntegral() ? static_cast<uint16_t>(c.asUInt()) : iChargePointFrameNumber(c.asString(), true);
    if (command == 0)
    {
        szError = "frame needs a command";
        return false;
    }
    std::string payload;
    if (!bRequestPayload(request, payload, szError) && !szError.empty()) return false;
    const Json::Value& h = request["header"];
    return m_Server.iSend(command, payload, static_cast<uint16_t>(h.get("error", 0).asUInt()),
                          static_cast<int16_t>(h.get("user1", 0).asInt()),
                          static_cast<int16_t>(h.get("user2", 0).asInt()),
                          static_cast<uint16_t>(h.get("typeITF", 0).asUInt()),
                          static_cast<uint16_t>(h.get("protocol", 0).asUInt())) > 0;
}

} // namespace ZoltSim
