// The manager's side of controller links, for tests and measurements: it
// connects to units with the framework's own socket client, answers their
// events as an accepting manager, and exchanges frames on request. Requests
// are JSON lines on standard input; see tools/README.md.
#include "CFrameClientLink.h"
#include "CJsonLineLog.h"
#include "ChargePointFrames.h"
#include "ModemFrames.h"
#include "shared/ChargePointInterface.h"
#include "network/ModemInterface.h"
#include "RecordCatalogue.h"
#include "SimArgs.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace ZoltSim;

namespace
{
std::mutex g_OutMutex;
CFrameClientLink::CPeerKind g_Kind;

bool bSetPeerKind(const std::string& peer)
{
    if (peer == "chargepoint")
    {
        g_Kind.m_Name = szChargePointFrameName;
        g_Kind.m_Payload = szChargePointPayload;
        g_Kind.m_Ranges = {{BEGIN_ITF_CMD_CHARGEPOINT, CMD_CHARGEPOINT_ResetFactory},
                           {BEGIN_ITF_EVT_CHARGEPOINT, EVT_CHARGEPOINT_GetDiagnostics}};
        g_Kind.m_bAnswerEvents = true;
        return true;
    }
    if (peer == "modem")
    {
        g_Kind.m_Name = szModemFrameName;
        g_Kind.m_Payload = szModemPayload;
        g_Kind.m_Ranges = {{CMD_MODEM_GET_IMEI, CMD_MODEM_SET_WHITELIST},
                           {EVT_MODEM_PPP_STATUS_CHANGED, EVT_MODEM_WHITELIST}};
        return true;
    }
    if (peer == "monitoring")
    {
        g_Kind.m_Name = szMonitoringFrameName;
        g_Kind.m_Payload = [](uint16_t, bool) { return std::string("int"); };
        g_Kind.m_Ranges = {{CMD_MONITORING_SET_CONFIG_STATISTICS, CMD_MONITORING_RESET_PPP}};
        return true;
    }
    return false;
}

void Print(const Json::Value& line)
{
    std::string text = szJsonLine(line) + "\n";
    std::lock_guard<std::mutex> lock(g_OutMutex);
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

long Percentile(std::vector<long>& sorted, double p)
{
    if (sorted.empty()) return -1;
    size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

Json::Value Handle(const Json::Value& r, std::vector<std::unique_ptr<CFrameClientLink>>& links, bool& quit)
{
    Json::Value reply;
    reply["ok"] = true;
    std::string cmd = r.get("cmd", "").asString();
    std::string err;
    int index = r.get("link", 0).asInt();
    if (cmd == "quit")
    {
        quit = true;
        return reply;
    }
    if (cmd == "counts" || cmd == "resetCounts")
    {
        for (auto& l : links)
        {
            if (cmd == "counts")
            {
                reply["links"].append(l->Counts());
                reply["sequenceBreaks"].append(static_cast<Json::Int64>(l->lSequenceBreaks()));
            }
            else
                l->ResetCounts();
        }
        return reply;
    }
    if (cmd == "autoAnswer")
    {
        uint16_t command = static_cast<uint16_t>(r.get("command", 0).asUInt());
        for (auto& l : links)
            l->SetAutoAnswer(command, r["fields"], !r.get("off", false).asBool());
        return reply;
    }
    if (cmd == "waitConnected")
    {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(r.get("timeoutMs", 10000).asInt());
        for (;;)
        {
            size_t up = 0;
            for (auto& l : links)
                up += l->bGetConnected() ? 1 : 0;
            if (up == links.size()) return reply;
            if (std::chrono::steady_clock::now() > deadline)
            {
                reply["ok"] = false;
                reply["error"] =
                    std::to_string(up) + " of " + std::to_string(links.size()) + " links connected";
                return reply;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (index < 0 || index >= static_cast<int>(links.size()))
    {
        reply["ok"] = false;
        reply["error"] = "no link " + std::to_string(index);
        return reply;
    }
    CFrameClientLink& link = *links[static_cast<size_t>(index)];
    uint16_t command = static_cast<uint16_t>(r.get("command", 0).asUInt());
    std::string payload;
    if ((cmd == "exchange" || cmd == "write") && !bRequestPayload(r, payload, err) && !err.empty())
    {
        reply["ok"] = false;
        reply["error"] = err;
        return reply;
    }
    if (cmd == "write")
    {
        reply["rc"] = link.iWrite(
            command, payload.empty() ? nullptr : reinterpret_cast<const uint8_t*>(payload.data()),
            static_cast<long>(payload.size()), static_cast<uint16_t>(r.get("typeITF", 0).asUInt()),
            static_cast<uint16_t>(r.get("protocol", 0).asUInt()),
            static_cast<uint16_t>(r.get("user1", 0).asInt()),
            static_cast<uint16_t>(r.get("user2", 0).asInt()));
        return reply;
    }
    if (cmd == "exchange")
    {
        uint16_t await = static_cast<uint16_t>(r.get("await", command).asUInt());
        std::vector<uint8_t> answer(102400);
        long used = 0;
        auto t0 = std::chrono::steady_clock::now();
        int rc = link.iExchangeCmd(
            command, payload.empty() ? nullptr : reinterpret_cast<const uint8_t*>(payload.data()),
            static_cast<long>(payload.size()), await, answer.data(), static_cast<long>(answer.size()), &used,
            r.get("timeoutMs", 15000).asInt(), r.get("closeOnTimeout", false).asBool());
        auto t1 = std::chrono::steady_clock::now();
        reply["rc"] = rc;
        reply["rttUs"] =
            static_cast<Json::Int64>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
        if (rc == 0)
        {
            Velmor::socketFrameHdr_t hdr;
            if (link.bLastHeader(await, hdr)) reply["header"] = HeaderToJson(hdr);
            std::string name = r.get("answerRecord", g_Kind.m_Payload(await, true)).asString();
            DescribePayload(
                name, std::string(reinterpret_cast<const char*>(answer.data()), static_cast<size_t>(used)),
                reply);
        }
        return reply;
    }
    if (cmd == "pingStats")
    {
        int count = r.get("count", 1000).asInt();
        int interval = r.get("intervalMs", 2).asInt();
        int timeout = r.get("timeoutMs", 1000).asInt();
        std::vector<long> rtts;
        int failures = 0;
        uint8_t answer[64];
        for (int i = 0; i < count; i++)
        {
            long used = 0;
            auto t0 = std::chrono::steady_clock::now();
            int rc = link.iExchangeCmd(Velmor::CMD_COMMUN_PING, nullptr, 0, Velmor::CMD_COMMUN_PONG, answer,
                                       sizeof(answer), &used, timeout, false);
            auto t1 = std::chrono::steady_clock::now();
            if (rc == 0)
                rtts.push_back(static_cast<long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
            else
                failures++;
            if (interval > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        }
        std::sort(rtts.begin(), rtts.end());
        double sum = 0;
        for (long v : rtts)
            sum += static_cast<double>(v);
        reply["samples"] = static_cast<int>(rtts.size());
        reply["failures"] = failures;
        reply["p50Us"] = static_cast<Json::Int64>(Percentile(rtts, 0.50));
        reply["p90Us"] = static_cast<Json::Int64>(Percentile(rtts, 0.90));
        reply["p99Us"] = static_cast<Json::Int64>(Percentile(rtts, 0.99));
        reply["maxUs"] = static_cast<Json::Int64>(rtts.empty() ? -1 : rtts.back());
        reply["meanUs"] = rtts.empty() ? 0.0 : sum / static_cast<double>(rtts.size());
        return reply;
    }
    reply["ok"] = false;
    reply["error"] = "unknown cmd \"" + cmd + "\"";
    return reply;
}
} // namespace

int main(int argc, char** argv)
{
    CSimArgs args;
    std::string err;
    if (!args.bParse(argc, argv, {"quiet", "help"}, err) || args.bHas("help") ||
        args.GetAll("connect").empty() || !bSetPeerKind(args.szGet("peer", "chargepoint")))
    {
        fprintf(stderr,
                "usage: frame-client --connect HOST:PORT [--connect HOST:PORT ...] [--peer "
                "chargepoint|modem|monitoring]\n"
                "                    [--quiet]\n%s\n",
                err.c_str());
        return 2;
    }
    EndWithParent();
    signal(SIGPIPE, SIG_IGN);
    bool quiet = args.bHas("quiet");
    std::vector<std::unique_ptr<CFrameClientLink>> links;
    for (const std::string& target : args.GetAll("connect"))
    {
        size_t colon = target.rfind(':');
        if (colon == std::string::npos)
        {
            fprintf(stderr, "frame-client: bad target %s\n", target.c_str());
            return 2;
        }
        std::unique_ptr<CFrameClientLink> link(
            new CFrameClientLink(static_cast<int>(links.size()), Print, quiet, g_Kind));
        link->Configure(atol(target.c_str() + colon + 1), 102400, target.substr(0, colon).c_str());
        if (link->iCreateThread(true, 5000) != 0)
        {
            fprintf(stderr, "frame-client: cannot start link %s\n", target.c_str());
            return 1;
        }
        links.push_back(std::move(link));
    }
    std::string line;
    bool quit = false;
    while (!quit && std::getline(std::cin, line))
    {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json::Value request;
        Json::Value reply;
        if (!bParseJsonLine(line, request, err) || !request.isObject())
        {
            reply["ok"] = false;
            reply["error"] = "request is not a JSON object: " + err;
        }
        else
        {
            reply = Handle(request, links, quit);
            if (request.isMember("id")) reply["id"] = request["id"];
        }
        Print(reply);
    }
    for (auto& l : links)
        l->iStop(true, false);
    links.clear();
    return 0;
}
