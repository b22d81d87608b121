#include "CFrameClientLink.h"

#include "ChargePointFrames.h"
#include "RecordCatalogue.h"
#include "shared/ChargePointInterface.h"

#include <libVelmor/CSocketCallback.h>

#include <cstring>

namespace ZoltSim
{

CFrameClientLink::CFrameClientLink(int index, PrintFn print, bool bQuiet, const CPeerKind& kind)
    : Velmor::CSocketClient(nullptr, "frameClient"), m_iIndex(index), m_Print(std::move(print)),
      m_bQuiet(bQuiet), m_Kind(kind), m_iNextTransactionId(1)
{
}

CFrameClientLink::~CFrameClientLink()
{
    iStop(true, false);
}

int CFrameClientLink::iInitInstance()
{
    int ret = Velmor::CSocketClient::iInitInstance();
    // Frames of the peer that nobody waits for: its events and late answers.
    for (const auto& range : m_Kind.m_Ranges)
        for (uint32_t c = range.first; c <= range.second; c++)
            pAddCallback(c,
                         new Velmor::CSocketCallback<CFrameClientLink>(this, &CFrameClientLink::OnUnitFrame));
    return ret;
}

long CFrameClientLink::lDispatchTrame(uint8_t* pBuffer, long lSizeTotal, long* plUsed)
{
    if (lSizeTotal >= static_cast<long>(sizeof(Velmor::socketFrameHdr_t)))
    {
        Velmor::socketFrameHdr_t hdr;
        memcpy(&hdr, pBuffer, sizeof(hdr));
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_LastHeaders[hdr.command] = hdr;
        m_Counts[hdr.command]++;
        // The unit numbers every frame it writes on a connection.
        if (m_iLastCounter >= 0 && hdr.msgCounter != static_cast<uint16_t>(m_iLastCounter + 1))
            m_lSequenceBreaks++;
        m_iLastCounter = hdr.msgCounter;
    }
    return Velmor::CSocketClient::lDispatchTrame(pBuffer, lSizeTotal, plUsed);
}

void CFrameClientLink::OnConnect()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_iLastCounter = -1;
    }
    Velmor::CSocketClient::OnConnect();
    Json::Value line;
    line["event"] = "connected";
    line["link"] = m_iIndex;
    m_Print(line);
}

void CFrameClientLink::OnDeconnect()
{
    Velmor::CSocketClient::OnDeconnect();
    Json::Value line;
    line["event"] = "disconnected";
    line["link"] = m_iIndex;
    m_Print(line);
}

bool CFrameClientLink::bLastHeader(uint16_t command, Velmor::socketFrameHdr_t& hdr)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_LastHeaders.find(command);
    if (it == m_LastHeaders.end()) return false;
    hdr = it->second;
    return true;
}

void CFrameClientLink::SetAutoAnswer(uint16_t event, const Json::Value& fields, bool bEnabled)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_AnswerOff[event] = !bEnabled;
    m_AnswerFields[event] = fields;
}

Json::Value CFrameClientLink::Counts()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Json::Value counts(Json::objectValue);
    for (const auto& kv : m_Counts)
        counts[std::to_string(kv.first)] = static_cast<Json::Int64>(kv.second);
    return counts;
}

void CFrameClientLink::ResetCounts()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Counts.clear();
    m_lSequenceBreaks = 0;
}

long CFrameClientLink::lSequenceBreaks()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_lSequenceBreaks;
}

void CFrameClientLink::OnUnitFrame(Velmor::socketFrame_t* pFrame)
{
    uint16_t command = pFrame->hdr.command;
    std::string payload(reinterpret_cast<const char*>(pFrame->pGetData()), pFrame->GetDataSize());
    if (!m_bQuiet)
    {
        Json::Value line;
        line["event"] = "frame";
        line["link"] = m_iIndex;
        line["command"] = command;
        line["name"] = m_Kind.m_Name(command);
        line["header"] = HeaderToJson(pFrame->hdr);
        DescribePayload(m_Kind.m_Payload(command, true), payload, line);
        m_Print(line);
    }
    if (!m_Kind.m_bAnswerEvents || !bManagerAnswers(command)) return;
    Json::Value fields;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_AnswerOff[command]) return;
        fields = m_AnswerFields[command];
        if (fields.isNull())
        {
            // The answers of a central system that accepts everything.
            if (command == EVT_CHARGEPOINT_Authorize || command == EVT_CHARGEPOINT_StartTransaction ||
                command == EVT_CHARGEPOINT_StopTransaction)
                fields["idTagInfo"]["status"] = "Accepted";
            if (command == EVT_CHARGEPOINT_StartTransaction) fields["transactionId"] = m_iNextTransactionId++;
        }
    }
    auto answer = pNewRecord(szChargePointPayload(command, false));
    if (!answer) return;
    std::string err;
    bApplyJson(*answer, fields, err);
    iWriteObject(command, answer.get(), 0, 0, 0, 0);
}

} // namespace ZoltSim
