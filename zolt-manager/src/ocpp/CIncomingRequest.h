// One request of the central system while its handler runs: the decoded
// request, the answer preset with the action's default, and the unit's
// answer once the request was relayed to it.
#pragma once

#include "ocpp/COcppExchange.h"

#include <json/json.h>

#include <cstring>
#include <string>

template <class TRequest, class TResponse> class CIncomingRequest
{
public:
    // Decodes the frame text (null or undecodable: not decoded; the unique
    // id then stays as far as it was read). The records are labelled with
    // their class names and have the client as data-model parent.
    CIncomingRequest(COcppExchange& client, const char* szAction, unsigned char* pFrame)
        : m_Client(client), m_Request(&client, (std::string("C") + szAction + "Request").c_str()),
          m_Preset(&client, (std::string("C") + szAction + "Response").c_str()),
          m_Unit(&client, (std::string("C") + szAction + "Response").c_str()), m_bDecoded(false),
          m_bAnswered(false)
    {
        Json::Value root;
        m_bDecoded = pFrame && m_Request.DecodeJson(root, reinterpret_cast<const char*>(pFrame)) == 0;
    }

    bool bDecoded() const { return m_bDecoded; }
    bool bAnswered() const { return m_bAnswered; }

    // Sends the payload (the request itself by default) to the unit as
    // iCommand and waits for its answer under the same number: true when it
    // answered and the answer decoded. A unit that does not answer in time
    // has its link closed.
    bool bRelay(uint16_t iCommand, Velmor::CObject* pPayload = nullptr)
    {
        m_bAnswered = m_Client.m_Unit.bRelayToUnit(iCommand, pPayload ? pPayload : &m_Request, &m_Unit);
        return m_bAnswered;
    }

    // The unit's status when it is one of the action's values, else the
    // preset one (the answer must stay a valid answer of the action).
    template <size_t N> void KeepStatusIn(const char* const (&aszStatus)[N])
    {
        if (!m_bAnswered) return;
        const std::string szStatus = m_Unit.m_Status.szGetVal();
        if (!m_Unit.m_Status.bIsNull())
            for (const char* sz : aszStatus)
                if (szStatus == sz) return;
        m_Unit.m_Status.SetVal(m_Preset.m_Status.szGetVal());
        m_Unit.m_Status.SetNull(m_Preset.m_Status.bIsNull());
    }

    // What the central system gets: the unit's answer, else the preset one;
    // for a request that did not decode, a CALLERROR when those are on.
    TResponse& Answer() { return m_bAnswered ? m_Unit : m_Preset; }
    void SendAnswer()
    {
        if (!m_bDecoded && m_Client.bAnswerDecodeFault(m_Request)) return;
        m_Client.iWriteResponse(&Answer(), m_Request.szGetUniqueId());
    }

    COcppExchange& m_Client;
    TRequest m_Request;
    TResponse m_Preset;
    TResponse m_Unit;

private:
    bool m_bDecoded;
    bool m_bAnswered;
};
