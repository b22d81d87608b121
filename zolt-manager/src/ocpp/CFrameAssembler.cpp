/*
 * Append copies each received text behind the pending bytes, records where that message starts and
 * runs Extract. Extract finds the '[' at the head, resumes the head's bracket scan where the
 * previous message left it and, once the brackets close, parses the text and emits or refuses it.
 * While the head frame stays unfinished, bScanLater scans later messages for a frame of their own,
 * and finding one drops everything before it. All positions (m_lFrameStart, m_lFramePos,
 * m_lLaterPos, m_vMessageStarts, the candidates in m_vLater) are buffer offsets. So Drop only
 * moves m_lHead, and Compact must shift every one of them by the same amount.
 */
#include "ocpp/CFrameAssembler.h"

#include <libVelmor/CLogger.h>
#include <libVelmor/JsonHelpers.h>

#include <algorithm>
#include <cstring>

namespace
{
// Longest piece of dropped text written to the log.
const size_t LOG_TEXT_MAX = 200;

bool bIsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool bIsBlankText(const char* p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (!bIsBlank(p[i])) return false;
    return true;
}
} // namespace

CFrameAssembler::CFrameAssembler(std::vector<uint8_t>& buffer, size_t lCapacity)
    : m_Buffer(buffer), m_lCapacity(lCapacity ? lCapacity : buffer.size()), m_lExamined(0)
{
    // Clear sets every offset and both scans to their start, and gives back a buffer larger than
    // KEPT_BUFFER_MAX, since nothing is pending yet.
    Clear();
}

void CFrameAssembler::Reserve(size_t lSize)
{
    // Example: 100 bytes kept, 50 arriving, vector capacity 128, assembler capacity 4096: lNeed is
    // 150, the vector reserves max(150, 256) = 256 and is resized to 150. Append has kept lNeed
    // within m_lCapacity, so the min never falls below lNeed.
    size_t lNeed = m_lUsed + lSize;
    if (m_Buffer.size() >= lNeed) return;
    // Grows by doubling, never beyond the capacity.
    if (m_Buffer.capacity() < lNeed)
        m_Buffer.reserve(std::min(m_lCapacity, std::max(lNeed, 2 * m_Buffer.capacity())));
    m_Buffer.resize(lNeed);
}

void CFrameAssembler::ReleaseIfEmpty()
{
    // Swapping with an empty vector gives the memory back, which clear() alone would not; the
    // owner's vector is left empty.
    if (m_lUsed == 0 && m_Buffer.capacity() > KEPT_BUFFER_MAX) std::vector<uint8_t>().swap(m_Buffer);
}

void CFrameAssembler::Clear()
{
    m_lHead = 0;
    m_lUsed = 0;
    m_lFrameStart = NONE;
    m_lFramePos = 0;
    m_FrameScan.Reset();
    m_vMessageStarts.clear();
    // ResetLater reads m_lFrameStart and m_lUsed, so it must follow their reset; with no head
    // frame the later scan starts at m_lUsed, here 0.
    ResetLater();
    ReleaseIfEmpty();
}

std::string CFrameAssembler::szGetPending() const
{
    return std::string(pData() + m_lHead, m_lUsed - m_lHead);
}

bool CFrameAssembler::bStepString(bool& bString, bool& bEscape, char c)
{
    if (!bString)
    {
        // Outside a string only '"' matters: it opens one and counts as string content, so the
        // caller never reads it as a bracket.
        bString = c == '"';
        return bString;
    }
    // The byte after a backslash is taken as plain content, so an escaped quote does not close the
    // string.
    if (bEscape)
        bEscape = false;
    else if (c == '\\')
        bEscape = true;
    else if (c == '"')
        bString = false;
    return true;
}

CFrameAssembler::eScan CFrameAssembler::eStep(CBracketScan& s, char c)
{
    if (bStepString(s.bString, s.bEscape, c)) return eIncomplete;
    switch (c)
    {
    case '[':
        s.vClosers.push_back(']');
        break;
    case '{':
        s.vClosers.push_back('}');
        break;
    case ']':
    case '}':
        // A closer with no opener or of the wrong kind, as in "[}", makes the text garbage up to
        // and including that byte.
        if (s.vClosers.empty() || s.vClosers.back() != c) return eMismatched;
        s.vClosers.pop_back();
        // Only the outermost closer completes: in "[1,[2]]" the first ']' falls back to depth one
        // and the second returns eComplete.
        if (s.vClosers.empty()) return eComplete;
        break;
    default:
        break;
    }
    return eIncomplete;
}

CFrameAssembler::eScan CFrameAssembler::eScanFrame(const char* p, size_t n, size_t* pEnd)
{
    CBracketScan s;
    for (size_t i = 0; i < n; i++)
    {
        eScan e = eStep(s, p[i]);
        if (e != eIncomplete)
        {
            *pEnd = i;
            return e;
        }
    }
    return eIncomplete;
}

bool CFrameAssembler::bReadFrameHead(const std::string& szFrame, int& iType, std::string& szUniqueId)
{
    const size_t n = szFrame.size();
    size_t i = 0;
    auto skipBlanks = [&]
    {
        while (i < n && bIsBlank(szFrame[i]))
            i++;
    };
    skipBlanks();
    if (i >= n || szFrame[i] != '[') return false;
    i++;
    skipBlanks();
    size_t lType = i;
    if (i < n && szFrame[i] == '-') i++;
    // At most ten characters, the '-' included, are taken as the type; a longer digit run leaves a
    // digit where the ',' is expected, so the head is refused.
    while (i < n && i - lType < 10 && szFrame[i] >= '0' && szFrame[i] <= '9')
        i++;
    size_t lTypeEnd = i;
    skipBlanks();
    if (lTypeEnd == lType || i >= n || szFrame[i] != ',') return false;
    i++;
    skipBlanks();
    if (i >= n || szFrame[i] != '"') return false;
    size_t lId = i++;
    while (i < n && szFrame[i] != '"')
        i += szFrame[i] == '\\' ? 2 : 1;
    if (i >= n) return false;
    // The two elements alone make a small array the parser decodes.
    std::string szHead =
        "[" + szFrame.substr(lType, lTypeEnd - lType) + "," + szFrame.substr(lId, i + 1 - lId) + "]";
    Json::Value head;
    std::string szError;
    // Example: a frame starting [ 2 , "a1", "Heartbeat" gives the head text [2,"a1"], so iType 2
    // and szUniqueId a1; a type beyond int fails here.
    if (!Velmor::bJsonParse(szHead, head, szError) || !head[0].isInt() || !head[1].isString()) return false;
    iType = head[0].asInt();
    szUniqueId = head[1].asString();
    return true;
}

void CFrameAssembler::Append(const char* pText, size_t lSize, std::vector<std::string>& vFrames,
                             std::vector<std::string>* pvRefused)
{
    const size_t lCapacity = m_lCapacity;
    // A text larger than the whole capacity could never fit, so it is dropped before it disturbs
    // what is pending.
    if (lSize > lCapacity)
    {
        VLOG(3, "WS : text of %zu bytes longer than the %zu-byte receive buffer, dropped", lSize, lCapacity);
        return;
    }
    // When the text fits the capacity but not behind the pending bytes, the unfinished text is
    // given up, as the new message may start a frame of its own.
    if (m_lUsed + lSize > lCapacity)
    {
        size_t lPending = m_lUsed - m_lHead;
        VLOG(3, "WS : receive buffer full, %zu bytes of unfinished text dropped: %.*s", lPending,
             static_cast<int>(std::min(lPending, LOG_TEXT_MAX)), pData() + m_lHead);
        Clear();
    }
    if (lSize == 0) return;
    Reserve(lSize);
    memcpy(m_Buffer.data() + m_lUsed, pText, lSize);
    // Every message start is kept so that bScanLater knows where a later message begins.
    m_vMessageStarts.push_back(m_lUsed);
    m_lUsed += lSize;
    // The text received, not the whole buffer: logging the buffer for each
    // message would cost its size every time.
    if (Velmor::CLogger::GetLogger().bWouldLog(6)) VLOG(6, "%.*s", static_cast<int>(lSize), pText);
    // Compact moves what stays to offset 0 so the next text lands behind it; ReleaseIfEmpty frees
    // a large buffer once everything was consumed.
    Extract(vFrames, pvRefused);
    Compact();
    ReleaseIfEmpty();
}

void CFrameAssembler::Extract(std::vector<std::string>& vFrames, std::vector<std::string>* pvRefused)
{
    while (m_lHead < m_lUsed)
    {
        const char* p = pData();
        if (m_lFrameStart == NONE)
        {
            const char* pOpen = static_cast<const char*>(memchr(p + m_lHead, '[', m_lUsed - m_lHead));
            if (!pOpen)
            {
                // No '[' in the pending text means none of it can start a frame, so all of it
                // goes.
                m_lExamined += m_lUsed - m_lHead;
                Drop(m_lUsed - m_lHead, "text without a frame");
                return;
            }
            m_lFrameStart = static_cast<size_t>(pOpen - p);
            m_lExamined += m_lFrameStart - m_lHead;
            m_lFramePos = m_lFrameStart;
            m_FrameScan.Reset();
            ResetLater();
        }
        size_t lEnd = 0;
        eScan e = eScanHead(&lEnd);
        if (e == eComplete)
        {
            std::string szFrame(p + m_lFrameStart, lEnd + 1 - m_lFrameStart);
            // Counted twice: once copied, once parsed.
            m_lExamined += 2 * szFrame.size();
            Json::Value root;
            std::string szError;
            if (Velmor::bJsonParse(szFrame, root, szError))
            {
                // Text between the head and the '[' is dropped with a log first; the frame itself
                // then leaves without one.
                Drop(m_lFrameStart - m_lHead, "text before a frame");
                vFrames.push_back(szFrame);
                Drop(lEnd + 1 - m_lHead, nullptr);
            }
            else
            {
                VLOG(7, "%s", szFrame.c_str());
                Drop(lEnd + 1 - m_lHead, "unparsable text");
                // The refused text is moved out only after Drop has logged the bytes still in the
                // buffer.
                if (pvRefused) pvRefused->push_back(std::move(szFrame));
            }
            continue;
        }
        if (e == eMismatched)
        {
            // Example: in "[1}[2]" the '}' at offset 2 drops "[1}", and the next turn finds the
            // frame at offset 3.
            Drop(lEnd + 1 - m_lHead, "unparsable text");
            continue;
        }
        // Unfinished: the next message may complete it, unless a later message
        // already holds a frame of its own, which proves the rest garbage.
        size_t lLater = 0;
        size_t lLaterEnd = 0;
        if (bScanLater(&lLater, &lLaterEnd))
        {
            // Dropping up to the later frame's '[' also forgets the head frame, whose start now
            // lies before m_lHead; the next turn finds that '[' and scans it as the head from its
            // beginning.
            Drop(lLater - m_lHead, "unfinished text before a complete frame");
            continue;
        }
        VLOG(7, "Partial Frame");
        // Both scans keep their state, so the next message resumes them where they stopped.
        return;
    }
}

CFrameAssembler::eScan CFrameAssembler::eScanHead(size_t* pEnd)
{
    const char* p = pData();
    while (m_lFramePos < m_lUsed)
    {
        // The position advances before the byte is examined, so a deciding byte is not scanned
        // again on the next call.
        size_t i = m_lFramePos++;
        m_lExamined++;
        eScan e = eStep(m_FrameScan, p[i]);
        if (e != eIncomplete)
        {
            *pEnd = i;
            return e;
        }
    }
    return eIncomplete;
}

void CFrameAssembler::ResetLater()
{
    // Only messages that start after the head frame's '[' can hold a frame
    // of their own.
    m_lLaterPos = m_lFrameStart == NONE ? m_lUsed : m_lFrameStart + 1;
    m_vLater.clear();
    m_bLaterString = false;
    m_bLaterEscape = false;
    m_bSeeking = false;
    m_lHeadCheck = NONE;
    m_iHeadState = 0;
    m_lOpenCandidates = 0;
    // A start before m_lLaterPos would be popped at the scan's first byte and taken for a new
    // message there.
    while (!m_vMessageStarts.empty() && m_vMessageStarts.front() < m_lLaterPos)
        m_vMessageStarts.pop_front();
}

void CFrameAssembler::CheckCandidateHead(char c)
{
    if (bIsBlank(c)) return;
    switch (m_iHeadState)
    {
    case 0: // the message type
        // A type is one digit from '2' to '4', as bLooksLikeFrame requires; blanks between
        // elements were skipped above.
        if (c >= '2' && c <= '4')
        {
            m_iHeadState = 1;
            return;
        }
        break;
    case 1:
        if (c == ',')
        {
            m_iHeadState = 2;
            return;
        }
        break;
    default: // the unique id's opening quote
        if (c == '"')
        {
            // The id's opening quote completes the check; the id itself passes through
            // bScanLater's string state.
            m_lHeadCheck = NONE;
            return;
        }
        break;
    }
    // Any other byte, as in "[x" or "[5,", rules the candidate out: its bracket stays on the stack
    // for matching but no longer counts as a candidate.
    m_vLater[m_lHeadCheck].lCandidate = NONE;
    m_lOpenCandidates--;
    m_lHeadCheck = NONE;
}

bool CFrameAssembler::bScanLater(size_t* pStart, size_t* pEnd)
{
    // The candidates (later messages that start with a frame's head) share
    // one bracket stack: each closes where the stack falls back below it.
    // A message that starts inside a string of the candidates open so far
    // is scanned on its own: those candidates are given up.
    const char* p = pData();
    auto idle = [this]
    {
        m_vLater.clear();
        m_bLaterString = false;
        m_bLaterEscape = false;
        m_lHeadCheck = NONE;
        m_lOpenCandidates = 0;
    };
    while (m_lLaterPos < m_lUsed)
    {
        size_t i = m_lLaterPos++;
        m_lExamined++;
        char c = p[i];
        if (!m_vMessageStarts.empty() && m_vMessageStarts.front() <= i)
        {
            while (!m_vMessageStarts.empty() && m_vMessageStarts.front() <= i)
                m_vMessageStarts.pop_front();
            if (m_bLaterString) idle();
            // Until the message's first non-blank byte, only blanks are skipped; that byte decides
            // whether the message is a candidate.
            m_bSeeking = true;
        }
        if (m_vLater.empty())
        {
            // With no open bracket, bytes that do not begin a new message are skipped; only a
            // message starting with '[' opens a candidate.
            if (!m_bSeeking || bIsBlank(c)) continue;
            m_bSeeking = false;
            if (c != '[') continue;
            m_vLater.push_back({']', i});
            m_lOpenCandidates = 1;
            m_lHeadCheck = 0;
            m_iHeadState = 0;
            continue;
        }
        if (m_bLaterString)
        {
            bStepString(m_bLaterString, m_bLaterEscape, c);
            continue;
        }
        // The head check runs before the byte is read as a bracket, so in "[]" the ']' rules the
        // candidate out before popping it.
        if (m_lHeadCheck != NONE) CheckCandidateHead(c);
        bool bCandidate = false;
        if (m_bSeeking)
        {
            if (bIsBlank(c)) continue;
            m_bSeeking = false;
            // A message starting inside earlier candidates' brackets becomes a candidate too when
            // its first non-blank byte is '['.
            bCandidate = c == '[';
        }
        switch (c)
        {
        case '"':
            m_bLaterString = true;
            break;
        case '[':
            m_vLater.push_back({']', bCandidate ? i : NONE});
            if (bCandidate)
            {
                m_lOpenCandidates++;
                m_lHeadCheck = m_vLater.size() - 1;
                m_iHeadState = 0;
            }
            break;
        case '{':
            m_vLater.push_back({'}', NONE});
            break;
        case ']':
        case '}':
        {
            // The stack is not empty here: an empty one was handled above.
            if (m_vLater.back().cCloser != c)
            {
                // Garbage for every candidate still open.
                idle();
                break;
            }
            size_t lCandidate = m_vLater.back().lCandidate;
            m_vLater.pop_back();
            if (lCandidate == NONE) break;
            m_lOpenCandidates--;
            // The first candidate that closes and parses wins; it starts a message, so everything
            // before it can go.
            if (bLooksLikeFrame(lCandidate, i))
            {
                *pStart = lCandidate;
                *pEnd = i;
                return true;
            }
            // A text that holds this one does not parse either.
            for (CLaterBracket& b : m_vLater)
                b.lCandidate = NONE;
            m_lOpenCandidates = 0;
            break;
        }
        default:
            break;
        }
        // With no candidate left open, the shared stack serves nothing; it is dropped until the
        // next message start.
        if (m_lOpenCandidates == 0) idle();
    }
    return false;
}

bool CFrameAssembler::bLooksLikeFrame(size_t lStart, size_t lEnd)
{
    std::string szText(pData() + lStart, lEnd + 1 - lStart);
    // Copied and parsed: counted twice, as for the head frame.
    m_lExamined += 2 * szText.size();
    Json::Value root;
    std::string szError;
    if (!Velmor::bJsonParse(szText, root, szError) || !root.isArray() || root.size() < 2) return false;
    // Example: [2,"id","Heartbeat",{}] passes; [5,"id"] and [2,7] do not.
    return root[0].isInt() && root[0].asInt() >= 2 && root[0].asInt() <= 4 && root[1].isString();
}

void CFrameAssembler::Drop(size_t n, const char* szWhy)
{
    // Clamped so the head never moves past the pending text.
    n = std::min(n, m_lUsed - m_lHead);
    if (n == 0) return;
    if (szWhy)
    {
        // Only logged drops count as work here; a delivered frame was already counted in Extract.
        m_lExamined += n;
        // Blank runs, such as the newline between two frames, are dropped without a log.
        if (!bIsBlankText(pData() + m_lHead, n))
            VLOG(4, "WS : %s dropped (%zu bytes): %.*s", szWhy, n,
                 static_cast<int>(std::min(n, LOG_TEXT_MAX)), pData() + m_lHead);
    }
    m_lHead += n;
    // Everything consumed: Clear resets both scans and may free the buffer.
    if (m_lHead == m_lUsed)
    {
        Clear();
        return;
    }
    // When the head passed the frame's '[', that frame is gone and Extract searches a new '[';
    // when it stops exactly at that '[', the frame and its scan are kept.
    if (m_lFrameStart != NONE && m_lFrameStart < m_lHead) m_lFrameStart = NONE;
}

void CFrameAssembler::Compact()
{
    if (m_lHead == 0) return;
    const size_t lShift = m_lHead;
    // Example: head 30, used 50: 20 bytes move to offset 0 and every stored offset drops by 30.
    memmove(m_Buffer.data(), m_Buffer.data() + lShift, m_lUsed - lShift);
    m_lExamined += m_lUsed - lShift;
    m_lUsed -= lShift;
    m_lHead = 0;
    if (m_lFrameStart != NONE)
    {
        m_lFrameStart -= lShift;
        m_lFramePos -= lShift;
    }
    // Offsets before the cut clamp to 0 instead of wrapping below it.
    m_lLaterPos = m_lLaterPos > lShift ? m_lLaterPos - lShift : 0;
    for (size_t& s : m_vMessageStarts)
        s = s > lShift ? s - lShift : 0;
    for (CLaterBracket& b : m_vLater)
        if (b.lCandidate != NONE) b.lCandidate -= lShift;
}
