// A framework socket client (the manager's side of a controller link) that
// prints what it receives, answers the unit's events as the manager would,
// and keeps the header of the last frame of each number so that an
// exchange's caller sees the answer's header fields.
#pragma once

#include <libVelmor/CSocketClient.h>

#include <json/json.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ZoltSim
{

class CFrameClientLink : public Velmor::CSocketClient
{
public:
    typedef std::function<void(const Json::Value& line)> PrintFn;
    // What the peer is: how its frames are named and shown, which numbers it
    // sends unasked, and whether its events are answered as a manager does.
    struct CPeerKind
    {
        std::function<std::string(uint16_t command)> m_Name;
        std::function<std::string(uint16_t command, bool bFromPeer)> m_Payload;
        std::vector<std::pair<uint16_t, uint16_t>> m_Ranges;
        bool m_bAnswerEvents = false;
    };

    CFrameClientLink(int index, PrintFn print, bool bQuiet, const CPeerKind& kind);
    ~CFrameClientLink() override;

    int iInitInstance() override;
    long lDispatchTrame(uint8_t* pBuffer, long lSizeTotal, long* plUsed) override;
    void OnConnect() override;
    void OnDeconnect() override;

    // The header of the last frame received with this number.
    bool bLastHeader(uint16_t command, Velmor::socketFrameHdr_t& hdr);
    // Answers to the unit's events: fields of the answer record (null: the
    // default answer), or no answer at all.
    void SetAutoAnswer(uint16_t event, const Json::Value& fields, bool bEnabled);
    Json::Value Counts();
    void ResetCounts();
    // Frames of the current connection whose message counter did not follow
    // the previous frame's: a frame lost or out of order.
    long lSequenceBreaks();

private:
    void OnUnitFrame(Velmor::socketFrame_t* pFrame);

    int m_iIndex;
    PrintFn m_Print;
    bool m_bQuiet;
    CPeerKind m_Kind;
    std::mutex m_Mutex;
    std::map<uint16_t, Velmor::socketFrameHdr_t> m_LastHeaders;
    std::map<uint16_t, long> m_Counts;
    int m_iLastCounter = -1;
    long m_lSequenceBreaks = 0;
    std::map<uint16_t, Json::Value> m_AnswerFields;
    std::map<uint16_t, bool> m_AnswerOff;
    int m_iNextTransactionId;
};

} // namespace ZoltSim
