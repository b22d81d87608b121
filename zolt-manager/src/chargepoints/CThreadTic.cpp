#include "chargepoints/CThreadTic.h"

#include "chargepoints/CTic.h"
#include "shared/ChargePointInterface.h"

#include <libVelmor/CLogger.h>

#include <cstdint>
#include <cstring>

namespace
{
const int32_t TIC_VALUE_MAX = INT32_MAX / 1000;

bool bIsSeparator(uint8_t c)
{
    return c == ' ' || c == '\t';
}

bool bStartsWith(const uint8_t* p, long lLength, const char* pszPrefix)
{
    long n = static_cast<long>(strlen(pszPrefix));
    return lLength >= n && memcmp(p, pszPrefix, static_cast<size_t>(n)) == 0;
}

// The integer at the start of a value (blanks, a sign, digits, as atoi reads
// it), the value being cut at its first 'k'. False when it is beyond what a
// reading in watts can hold.
bool bParseKiloValue(const uint8_t* p, long lLength, int32_t* piValue)
{
    const uint8_t* k = static_cast<const uint8_t*>(memchr(p, 'k', static_cast<size_t>(lLength)));
    if (k) lLength = k - p;
    long i = 0;
    while (i < lLength && bIsSeparator(p[i]))
        i++;
    bool bNegative = false;
    if (i < lLength && (p[i] == '-' || p[i] == '+')) bNegative = p[i++] == '-';
    int64_t v = 0;
    for (; i < lLength && p[i] >= '0' && p[i] <= '9'; i++)
    {
        v = v * 10 + (p[i] - '0');
        if (v > TIC_VALUE_MAX) return false;
    }
    *piValue = static_cast<int32_t>(bNegative ? -v : v);
    return true;
}
} // namespace

uint8_t* pGetLine(uint8_t*& p, long& size, long* plLength)
{
    if (!p || size <= 0 || *p == 0) return nullptr;
    uint8_t* pStart = p;
    long lLength = 0;
    while (size > 0 && *p != 0)
    {
        uint8_t c = *p++;
        size--;
        if (c == '\n')
        {
            pStart = p;
            lLength = 0;
        }
        else if (c == '\r')
        {
            p[-1] = 0;
            break;
        }
        else
            lLength++;
    }
    if (plLength) *plLength = lLength;
    VLOG(7, "%.*s\r", static_cast<int>(lLength), reinterpret_cast<const char*>(pStart));
    return pStart;
}

CThreadTic::CThreadTic(Velmor::CObject* pParent, const char* pszLabel)
    : CThreadSerial(pParent, pszLabel), m_Pending{}, m_lPendingPos(0), m_lPendingLen(0)
{
    m_iInterCharTimeout_ms = TIC_INTERCHAR_TIMEOUT_MS;
}

int CThreadTic::iConnect()
{
    // Bytes of a previous opening belong to no frame of this one.
    m_lPendingPos = m_lPendingLen = 0;
    return iOpenLine(CS7 | PARENB);
}

int CThreadTic::iRead(uint8_t* pBuffer, long lSize, long* plUsed)
{
    // One byte is kept for the zero that ends the frame.
    long lRoom = lSize - 1;
    long lCount = 0;
    bool bInFrame = false;
    int iRet = 0;
    while (m_bRun && bIsOpen() && pBuffer && lRoom >= 0)
    {
        if (m_lPendingPos >= m_lPendingLen)
        {
            long n = lReadSome(m_Pending, static_cast<long>(sizeof(m_Pending)));
            if (n == 0)
            {
                // Quiet line: the state of the modem lines says whether an
                // adapter without a meter is there.
                int iDcd = iGetDCD();
                VLOG(7, "no TIC frame; carrier %d", iDcd);
                iRet = 0;
                break;
            }
            if (n < 0)
            {
                iRet = (n == -2 && !m_bClosePending) ? 0 : -1;
                break;
            }
            m_lPendingPos = 0;
            m_lPendingLen = n;
        }
        uint8_t c = m_Pending[m_lPendingPos++];
        if (c == STX)
        {
            // A new frame; one that was not ended by ETX is dropped.
            bInFrame = true;
            lCount = 0;
        }
        else if (!bInFrame)
            continue;
        else if (c == ETX)
        {
            pBuffer[lCount] = 0;
            if (plUsed) *plUsed += lCount;
            return 1;
        }
        else if (lCount >= lRoom)
        {
            VLOG(4, "TIC frame longer than %ld bytes dropped", lRoom);
            bInFrame = false;
            lCount = 0;
        }
        else
            pBuffer[lCount++] = c;
    }
    return iRet;
}

long CThreadTic::lDispatchTrame(uint8_t* pBuffer, long lSize, long* plUsed)
{
    if (!pBuffer || lSize < 0) lSize = 0;
    if (plUsed) *plUsed = lSize;
    long lMax = (m_lSizeDataMax > 0 ? m_lSizeDataMax : static_cast<long>(TIC_FRAME_MAX)) - 1;
    long n = lSize < lMax ? lSize : lMax;
    // Decoded in a copy that ends with a zero byte, whatever the frame holds.
    m_Frame.assign(pBuffer, pBuffer + n);
    m_Frame.push_back(0);
    VLOG(7, "%.*s", static_cast<int>(n), reinterpret_cast<const char*>(m_Frame.data()));
    uint8_t* p = m_Frame.data();
    iDecodePmePmi(p, n);
    return 0;
}

bool CThreadTic::bCheckGroup(const uint8_t* pGroup, long lLength)
{
    if (!pGroup || lLength < 3) return false;
    uint8_t separator = pGroup[lLength - 2];
    if (!bIsSeparator(separator)) return false;
    uint32_t sum = 0;
    for (long i = 0; i < lLength - 2; i++)
        sum += pGroup[i];
    if (separator == '\t') sum += separator;
    return pGroup[lLength - 1] == ((sum & 0x3F) + 0x20);
}

int CThreadTic::iDecodePmePmi(uint8_t*& p, long& size)
{
    int32_t iPS = -1;
    int32_t iPA = -1;
    while (size > 0)
    {
        long lLength = 0;
        uint8_t* pGroup = pGetLine(p, size, &lLength);
        if (!pGroup) break;
        if (!bCheckGroup(pGroup, lLength))
        {
            VLOG(7, "TIC group dropped: %.*s", static_cast<int>(lLength),
                 reinterpret_cast<const char*>(pGroup));
            continue;
        }
        // label, separator, value, separator, checksum
        long lValueEnd = lLength - 2;
        long lLabel = 0;
        while (lLabel < lValueEnd && !bIsSeparator(pGroup[lLabel]))
            lLabel++;
        if (lLabel + 1 >= lValueEnd) continue;
        const uint8_t* pValue = pGroup + lLabel + 1;
        long lValue = lValueEnd - lLabel - 1;
        int32_t iValue = 0;
        if (bStartsWith(pGroup, lLabel, "PS"))
        {
            if (bParseKiloValue(pValue, lValue, &iValue)) iPS = iValue * 1000;
        }
        else if (bStartsWith(pGroup, lLabel, "PA1MN"))
        {
            if (bParseKiloValue(pValue, lValue, &iValue)) iPA = iValue * 1000;
        }
    }
    if (iPS >= 1 && iPA >= -1)
    {
        CTic tic;
        tic.m_iModeHC = 1;
        tic.m_iCurrentMaxPhase1 = tic.m_iCurrentMaxPhase2 = tic.m_iCurrentMaxPhase3 = iPS / TIC_VA_PER_AMPERE;
        tic.m_iCurrentPhase1 = tic.m_iCurrentPhase2 = tic.m_iCurrentPhase3 = iPA / TIC_VA_PER_AMPERE;
        VLOG(7, "TIC PS=%d PA1MN=%d", iPS, iPA);
        iPostMessage(EVT_CHARGEPOINT_Tic, TIC_READING_PERIOD_MS, 0, &tic, sizeof(tic), 0);
    }
    return 0;
}
