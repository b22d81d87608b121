#include "ocpp/CFrameAssembler.h"

#include <libVelmor/CLogger.h>
#include <libVelmor/JsonHelpers.h>

#include <algorithm>
#include <cstring>

namespace
{
// Longest piece of dropped text written to the log.
const size_t LOG_TEXT_MAX = 200;

bool bIsBlankText(const char* p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != ' ' && p[i] != '\t' && p[i] != '\r' && p[i] != '\n') return false;
    return true;
}

// An array whose first element is a message type (2..4) and whose second is
// the unique id.
bool bLooksLikeFrame(const std::string& szText)
{
    Json::Value root;
    std::string szError;
    if (!Velmor::bJsonParse(szText, root, szError) || !root.isArray() || root.size() < 2) return false;
    return root[0].isInt() && root[0].asInt() >= 2 && root[0].asInt() <= 4 && root[1].isString();
}
} // namespace

CFrameAssembler::CFrameAssembler(std::vector<uint8_t>& buffer, size_t lCapacity)
    : m_Buffer(buffer), m_lCapacity(lCapacity ? lCapacity : buffer.size()), m_lUsed(0)
{
}

void CFrameAssembler::Reserve(size_t lSize)
{
    size_t lNeed = m_lUsed + lSize;
    if (m_Buffer.size() >= lNeed) return;
    // Grows by doubling, never beyond the capacity.
    if (m_Buffer.capacity() < lNeed)
        m_Buffer.reserve(std::min(m_lCapacity, std::max(lNeed, 2 * m_Buffer.capacity())));
    m_Buffer.resize(lNeed);
}

void CFrameAssembler::ReleaseIfEmpty()
{
    if (m_lUsed == 0 && m_Buffer.capacity() > KEPT_BUFFER_MAX) std::vector<uint8_t>().swap(m_Buffer);
}

void CFrameAssembler::Clear()
{
    m_lUsed = 0;
    m_vMessageStarts.clear();
    ReleaseIfEmpty();
}

std::string CFrameAssembler::szGetPending() const
{
    return std::string(pData(), m_lUsed);
}

CFrameAssembler::eScan CFrameAssembler::eScanFrame(const char* p, size_t n, size_t* pEnd)
{
    std::vector<char> vClosers;
    bool bString = false;
    bool bEscape = false;
    for (size_t i = 0; i < n; i++)
    {
        char c = p[i];
        if (bString)
        {
            if (bEscape)
                bEscape = false;
            else if (c == '\\')
                bEscape = true;
            else if (c == '"')
                bString = false;
            continue;
        }
        switch (c)
        {
        case '"':
            bString = true;
            break;
        case '[':
            vClosers.push_back(']');
            break;
        case '{':
            vClosers.push_back('}');
            break;
        case ']':
        case '}':
            if (vClosers.empty() || vClosers.back() != c)
            {
                *pEnd = i;
                return eMismatched;
            }
            vClosers.pop_back();
            if (vClosers.empty())
            {
                *pEnd = i;
                return eComplete;
            }
            break;
        default:
            break;
        }
    }
    return eIncomplete;
}

void CFrameAssembler::Append(const char* pText, size_t lSize, std::vector<std::string>& vFrames)
{
    const size_t lCapacity = m_lCapacity;
    if (lSize > lCapacity)
    {
        VLOG(3, "WS : text of %zu bytes longer than the %zu-byte receive buffer, dropped", lSize, lCapacity);
        return;
    }
    if (m_lUsed + lSize > lCapacity)
    {
        VLOG(3, "WS : receive buffer full, %zu bytes of unfinished text dropped: %.*s", m_lUsed,
             static_cast<int>(std::min(m_lUsed, LOG_TEXT_MAX)), pData());
        Clear();
    }
    Reserve(lSize);
    if (lSize > 0) memcpy(m_Buffer.data() + m_lUsed, pText, lSize);
    m_vMessageStarts.push_back(m_lUsed);
    m_lUsed += lSize;
    if (Velmor::CLogger::GetLogger().bWouldLog(6)) VLOG(6, "%.*s", static_cast<int>(m_lUsed), pData());
    Extract(vFrames);
    ReleaseIfEmpty();
}

void CFrameAssembler::Extract(std::vector<std::string>& vFrames)
{
    while (m_lUsed > 0)
    {
        const char* p = pData();
        const char* pOpen = static_cast<const char*>(memchr(p, '[', m_lUsed));
        if (!pOpen)
        {
            Drop(m_lUsed, "text without a frame");
            return;
        }
        size_t lStart = static_cast<size_t>(pOpen - p);
        size_t lEnd = 0;
        eScan e = eScanFrame(pOpen, m_lUsed - lStart, &lEnd);
        if (e == eComplete)
        {
            std::string szFrame(pOpen, lEnd + 1);
            Json::Value root;
            std::string szError;
            if (Velmor::bJsonParse(szFrame, root, szError))
            {
                Drop(lStart, "text before a frame");
                vFrames.push_back(szFrame);
                Drop(lEnd + 1, nullptr);
            }
            else
            {
                VLOG(7, "%s", szFrame.c_str());
                Drop(lStart + lEnd + 1, "unparsable text");
            }
            continue;
        }
        if (e == eMismatched)
        {
            Drop(lStart + lEnd + 1, "unparsable text");
            continue;
        }
        // Unfinished: the next message may complete it, unless a later message
        // already holds a frame of its own, which proves the rest garbage.
        size_t lLater = 0;
        size_t lLaterEnd = 0;
        if (bFindFrameInLaterMessage(lStart, &lLater, &lLaterEnd))
        {
            Drop(lLater, "unfinished text before a complete frame");
            continue;
        }
        VLOG(7, "Partial Frame");
        return;
    }
}

bool CFrameAssembler::bFindFrameInLaterMessage(size_t lAfter, size_t* pStart, size_t* pEnd) const
{
    const char* p = pData();
    for (size_t s : m_vMessageStarts)
    {
        if (s <= lAfter) continue;
        size_t i = s;
        while (i < m_lUsed && bIsBlankText(p + i, 1))
            i++;
        if (i >= m_lUsed || p[i] != '[') continue;
        size_t lEnd = 0;
        if (eScanFrame(p + i, m_lUsed - i, &lEnd) != eComplete) continue;
        if (!bLooksLikeFrame(std::string(p + i, lEnd + 1))) continue;
        *pStart = i;
        *pEnd = i + lEnd;
        return true;
    }
    return false;
}

void CFrameAssembler::Drop(size_t n, const char* szWhy)
{
    if (n == 0) return;
    if (n > m_lUsed) n = m_lUsed;
    if (szWhy && !bIsBlankText(pData(), n))
        VLOG(4, "WS : %s dropped (%zu bytes): %.*s", szWhy, n, static_cast<int>(std::min(n, LOG_TEXT_MAX)),
             pData());
    memmove(m_Buffer.data(), m_Buffer.data() + n, m_lUsed - n);
    m_lUsed -= n;
    std::vector<size_t> vStarts;
    if (m_lUsed > 0) vStarts.push_back(0);
    for (size_t s : m_vMessageStarts)
        if (s > n) vStarts.push_back(s - n);
    m_vMessageStarts.swap(vStarts);
}
