#include "CKlx2Sim.h"

#include "ChargePointFrames.h"
#include "RecordCatalogue.h"
#include "shared/ChargePointInterface.h"

#include <arpa/inet.h>
#include <fstream>
#include <sstream>

namespace ZoltSim
{

namespace
{
Json::Value Failure(const std::string& error)
{
    Json::Value r;
    r["ok"] = false;
    r["error"] = error;
    return r;
}

std::string NextAddress(const std::string& base, int offset)
{
    in_addr a{};
    if (inet_pton(AF_INET, base.c_str(), &a) != 1) return std::string();
    a.s_addr = htonl(ntohl(a.s_addr) + static_cast<uint32_t>(offset));
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}
} // namespace

CKlx2Sim::CKlx2Sim(CReactor& reactor, CJsonLineLog& log) : m_Reactor(reactor), m_Log(log) {}

CKlx2Sim::~CKlx2Sim()
{
    m_pDiscovery.reset();
    m_Units.clear();
}

bool CKlx2Sim::bLoadUnits(const CSimArgs& args, std::vector<CUnitIdentity>& units, std::string& szError)
{
    int count = static_cast<int>(args.lGet("units", 1));
    std::string base = args.szGet("base-address", "127.0.0.2");
    std::string prefix = args.szGet("serial-prefix", "KSIM");
    int master = static_cast<int>(args.lGet("master", 0));
    for (int i = 1; i <= count; i++)
    {
        CUnitIdentity id;
        id.m_iIndex = i;
        id.m_szAddress = NextAddress(base, i - 1);
        if (id.m_szAddress.empty())
        {
            szError = "bad --base-address";
            return false;
        }
        char serial[64];
        snprintf(serial, sizeof(serial), "%s%04d", prefix.c_str(), i);
        id.m_szSerial = serial;
        id.m_szModel = args.szGet("model", id.m_szModel);
        id.m_szFirmware = args.szGet("firmware", id.m_szFirmware);
        id.m_iConnectors = static_cast<int>(args.lGet("connectors", id.m_iConnectors));
        id.m_iCurrentMaxA = static_cast<int>(args.lGet("current-max", id.m_iCurrentMaxA));
        id.m_bMaster = i == master;
        char mac[32];
        snprintf(mac, sizeof(mac), "02:00:7f:00:%02x:%02x", (i >> 8) & 0xFF, i & 0xFF);
        id.m_szMac = mac;
        units.push_back(id);
    }
    // A file of unit descriptions replaces or completes the generated ones:
    // a JSON array of {"serial", "address", "model", "firmware", "vendor",
    // "connectors", "master", "currentMaxA", "mac"}.
    std::string file = args.szGet("units-file");
    if (file.empty()) return true;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value list;
    std::string err;
    if (!bParseJsonLine(text.str(), list, err) || !list.isArray())
    {
        szError = file + ": not a JSON array: " + err;
        return false;
    }
    for (Json::ArrayIndex i = 0; i < list.size(); i++)
    {
        if (i >= units.size())
        {
            CUnitIdentity id;
            id.m_iIndex = static_cast<int>(i) + 1;
            id.m_szAddress = NextAddress(base, static_cast<int>(i));
            char serial[64];
            snprintf(serial, sizeof(serial), "%s%04d", prefix.c_str(), id.m_iIndex);
            id.m_szSerial = serial;
            units.push_back(id);
        }
        CUnitIdentity& id = units[i];
        const Json::Value& u = list[i];
        id.m_szSerial = u.get("serial", id.m_szSerial).asString();
        id.m_szAddress = u.get("address", id.m_szAddress).asString();
        id.m_szModel = u.get("model", id.m_szModel).asString();
        id.m_szFirmware = u.get("firmware", id.m_szFirmware).asString();
        id.m_szVendor = u.get("vendor", id.m_szVendor).asString();
        id.m_szMac = u.get("mac", id.m_szMac).asString();
        id.m_iConnectors = u.get("connectors", id.m_iConnectors).asInt();
        id.m_bMaster = u.get("master", id.m_bMaster).asBool();
        id.m_iCurrentMaxA = u.get("currentMaxA", id.m_iCurrentMaxA).asInt();
    }
    return true;
}

bool CKlx2Sim::bStart(const CSimArgs& args, std::string& szError)
{
    std::vector<CUnitIdentity> identities;
    if (!bLoadUnits(args, identities, szError)) return false;
    m_pContext.reset(new CSimContext{m_Reactor, m_Log, args.szGet("upload-dir", "klx2-uploads"),
                                     static_cast<uint16_t>(args.lGet("port", 9999)),
                                     static_cast<uint16_t>(args.lGet("http-port", 80))});
    for (const auto& id : identities)
    {
        std::unique_ptr<CSimUnit> unit(new CSimUnit(*m_pContext, id));
        Json::Value settings;
        if (args.bHas("no-auto")) settings["auto"] = false;
        if (args.bHas("meter-period-ms"))
            settings["meterPeriodMs"] = static_cast<Json::Int64>(args.lGet("meter-period-ms", 0));
        if (args.bHas("meter-idle")) settings["meterIdle"] = true;
        if (args.bHas("heartbeat-ms"))
            settings["heartbeatMs"] = static_cast<Json::Int64>(args.lGet("heartbeat-ms", -1));
        if (!unit->bSet(settings, szError) || !unit->bStart(szError)) return false;
        m_Units.push_back(std::move(unit));
    }
    long discoveryPort = args.lGet("discovery-port", ZOLT_DISCOVERY_PORT);
    if (discoveryPort > 0)
    {
        m_pDiscovery.reset(
            new CDiscoveryResponder(m_Reactor, m_Log, m_Units, static_cast<uint16_t>(discoveryPort),
                                    static_cast<uint16_t>(args.lGet("discovery-reply-port", discoveryPort))));
        std::string err;
        if (!m_pDiscovery->bOpen(err))
        {
            // Without a multicast route (outside a test's network namespace)
            // the units simply are not discoverable.
            m_szDiscovery = "off: " + err;
            m_pDiscovery.reset();
        }
        else
            m_szDiscovery = "on port " + std::to_string(discoveryPort);
    }
    else
        m_szDiscovery = "off";
    return true;
}

Json::Value CKlx2Sim::Ready() const
{
    Json::Value r;
    r["event"] = "ready";
    r["discovery"] = m_szDiscovery;
    for (const auto& u : m_Units)
    {
        Json::Value d;
        Json::Value full = u->Describe();
        for (const char* k : {"unit", "serial", "address", "port", "httpPort", "master"})
            d[k] = full[k];
        r["units"].append(d);
    }
    return r;
}

std::vector<CSimUnit*> CKlx2Sim::Select(const Json::Value& request, bool bAllByDefault, std::string& szError)
{
    std::vector<CSimUnit*> out;
    if (request.isMember("serial"))
    {
        for (auto& u : m_Units)
            if (u->GetIdentity().m_szSerial == request["serial"].asString()) out.push_back(u.get());
        if (out.empty()) szError = "no unit with serial " + request["serial"].asString();
        return out;
    }
    const Json::Value& unit = request["unit"];
    if ((unit.isNull() && bAllByDefault) || (unit.isString() && unit.asString() == "*"))
    {
        for (auto& u : m_Units)
            out.push_back(u.get());
        return out;
    }
    int index = unit.isNull() ? 1 : unit.asInt();
    if (index < 1 || index > static_cast<int>(m_Units.size()))
        szError = "no unit " + std::to_string(index);
    else
        out.push_back(m_Units[static_cast<size_t>(index - 1)].get());
    return out;
}

void CKlx2Sim::OnControl(const Json::Value& request, CControlChannel::ReplyFn reply)
{
    std::string cmd = request.get("cmd", "").asString();
    std::string err;
    Json::Value ok(Json::objectValue);
    ok["ok"] = true;
    if (cmd == "ping") return reply(ok);
    if (cmd == "quit")
    {
        reply(ok);
        m_Reactor.Stop();
        return;
    }
    if (cmd == "records")
    {
        for (const auto& name : RecordNames())
            ok["records"].append(name);
        return reply(ok);
    }
    // The record codec itself, for tests that hold raw bytes.
    if (cmd == "decode")
    {
        std::string bytes;
        if (!bFromHex(request.get("hex", "").asString(), bytes))
            return reply(Failure("hex is not hexadecimal"));
        DescribePayload(request.get("record", "").asString(), bytes, ok);
        return reply(ok);
    }
    if (cmd == "encode")
    {
        std::string bytes;
        if (!bRequestPayload(request, bytes, err))
            return reply(Failure(err.empty() ? "nothing to encode" : err));
        ok["hex"] = szHex(bytes);
        return reply(ok);
    }
    bool all = cmd == "units" || cmd == "set" || cmd == "script" || cmd == "online";
    std::vector<CSimUnit*> units = Select(request, all, err);
    if (units.empty()) return reply(Failure(err.empty() ? "no unit" : err));

    if (cmd == "units" || cmd == "unit")
    {
        for (auto* u : units)
            ok["units"].append(u->Describe());
        return reply(ok);
    }
    if (cmd == "set" || cmd == "script" || cmd == "online")
    {
        for (auto* u : units)
        {
            if (cmd == "online")
                u->SetOnline(request.get("online", true).asBool());
            else if (!(cmd == "set" ? u->bSet(request, err) : u->bScript(request, err)))
                return reply(Failure(err));
        }
        return reply(ok);
    }
    CSimUnit* unit = units.front();
    if (cmd == "drop")
    {
        unit->DropConnection();
        return reply(ok);
    }
    if (cmd == "send")
    {
        const Json::Value& e = request["event"];
        uint16_t event =
            e.isIntegral() ? static_cast<uint16_t>(e.asUInt()) : iChargePointFrameNumber(e.asString(), true);
        if (event < BEGIN_ITF_EVT_CHARGEPOINT || event > EVT_CHARGEPOINT_GetDiagnostics)
            return reply(Failure("send needs an event 1100-1117"));
        bool await = request.get("await", false).asBool() && bManagerAnswers(event);
        CSimUnit::AnswerFn fn;
        // The round trip of the event to the manager and back.
        int64_t lSentUs = CReactor::lNowUs();
        if (await)
            fn = [reply, event, lSentUs](bool bAnswered, const Velmor::socketFrameHdr_t& hdr,
                                         const std::string& payload)
            {
                Json::Value r;
                r["ok"] = true;
                r["answered"] = bAnswered;
                r["rttUs"] = static_cast<Json::Int64>(CReactor::lNowUs() - lSentUs);
                if (bAnswered)
                {
                    r["header"] = HeaderToJson(hdr);
                    DescribePayload(szChargePointPayload(event, false), payload, r);
                }
                reply(r);
            };
        if (!unit->bSendEvent(event, request["fields"], static_cast<int16_t>(request.get("user1", 0).asInt()),
                              fn, err))
            return reply(Failure(err));
        if (!await) reply(ok);
        return;
    }
    bool done = false;
    if (cmd == "frame")
        done = unit->bSendFrame(request, err);
    else if (cmd == "plug")
        done = unit->bPlug(request, err);
    else if (cmd == "unplug")
        done = unit->bUnplug(request.get("connector", 1).asInt(), err);
    else if (cmd == "stop")
        done = unit->bStopCharging(request.get("connector", 1).asInt(), request.get("reason", "").asString(),
                                   err);
    else if (cmd == "evFull")
        done = unit->bEvFull(request.get("connector", 1).asInt(), request.get("full", true).asBool(), err);
    else if (cmd == "badge")
        done = unit->bBadge(request.get("idTag", "").asString(), err);
    else if (cmd == "status")
        done = unit->bSetStatus(request.get("connector", 1).asInt(),
                                request.get("status", "Available").asString(),
                                request.get("errorCode", "NoError").asString(), err);
    else
        err = "unknown cmd \"" + cmd + "\"";
    reply(done ? ok : Failure(err));
}

} // namespace ZoltSim
