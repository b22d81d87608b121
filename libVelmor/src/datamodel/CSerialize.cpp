#include <libVelmor/CLogger.h>
#include <libVelmor/CSerialize.h>

#include <climits>
#include <cstring>

namespace Velmor
{

CSerialize::CSerialize(ustring* pPayload, bool save, bool bLog, bool bPublic)
    : m_bSave(save), m_bLog(bLog), m_iPos(0), m_bReady(false), m_iFormat(SERIALIZE_STREAM), m_szLabel("CSerialize"),
      m_bOnlyPublic(bPublic ? 1 : 0), m_pPayload(pPayload)
{
}

CSerialize::~CSerialize() {}

int CSerialize::iPushBuffer(const uint8_t* p, size_t n, const char* /*name*/)
{
    if (!m_pPayload || (!p && n)) return -1;
    if (n) m_pPayload->append(p, n);
    m_iPos += static_cast<long>(n);
    return 0;
}

int CSerialize::iPopBuffer(uint8_t* p, size_t n, const char* /*name*/)
{
    if (!m_pPayload || (!p && n) || m_iPos < 0) return -1;
    size_t pos = static_cast<size_t>(m_iPos);
    if (pos > m_pPayload->size() || n > m_pPayload->size() - pos) return -1;
    if (n) memcpy(p, m_pPayload->data() + pos, n);
    m_iPos += static_cast<long>(n);
    return 0;
}

long CSerialize::lGetRemaining() const
{
    if (!m_pPayload || m_iPos < 0) return 0;
    long size = static_cast<long>(m_pPayload->size());
    return size > m_iPos ? size - m_iPos : 0;
}

int CSerialize::iPushU8(uint8_t v, const char* name)
{
    return iPushBuffer(&v, 1, name);
}

int CSerialize::iPopU8(uint8_t& v, const char* name)
{
    return iPopBuffer(&v, 1, name);
}

int CSerialize::iPushU16(uint16_t v, const char* name)
{
    uint8_t b[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
    return iPushBuffer(b, 2, name);
}

int CSerialize::iPopU16(uint16_t& v, const char* name)
{
    uint8_t b[2];
    int iRet = iPopBuffer(b, 2, name);
    if (iRet == 0) v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return iRet;
}

int CSerialize::iPushU32(uint32_t v, const char* name)
{
    uint8_t b[4];
    for (int i = 0; i < 4; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return iPushBuffer(b, 4, name);
}

int CSerialize::iPopU32(uint32_t& v, const char* name)
{
    uint8_t b[4];
    int iRet = iPopBuffer(b, 4, name);
    if (iRet == 0)
    {
        v = 0;
        for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(b[i]) << (8 * i);
    }
    return iRet;
}

int CSerialize::iPushI8(int8_t v, const char* name)
{
    return iPushU8(static_cast<uint8_t>(v), name);
}

int CSerialize::iPopI8(int8_t& v, const char* name)
{
    uint8_t u;
    int iRet = iPopU8(u, name);
    if (iRet == 0) v = static_cast<int8_t>(u);
    return iRet;
}

int CSerialize::iPushI16(int16_t v, const char* name)
{
    return iPushU16(static_cast<uint16_t>(v), name);
}

int CSerialize::iPopI16(int16_t& v, const char* name)
{
    uint16_t u;
    int iRet = iPopU16(u, name);
    if (iRet == 0) v = static_cast<int16_t>(u);
    return iRet;
}

int CSerialize::iPushI32(int32_t v, const char* name)
{
    return iPushU32(static_cast<uint32_t>(v), name);
}

int CSerialize::iPopI32(int32_t& v, const char* name)
{
    uint32_t u;
    int iRet = iPopU32(u, name);
    if (iRet == 0) v = static_cast<int32_t>(u);
    return iRet;
}

int CSerialize::iPushTime(time_t v, const char* name)
{
    // Four bytes: a date they cannot hold is refused, never cut to another
    // date.
    if (v < INT32_MIN || v > INT32_MAX) return -1;
    return iPushI32(static_cast<int32_t>(v), name);
}

int CSerialize::iPopTime(time_t& v, const char* name)
{
    int32_t i;
    int iRet = iPopI32(i, name);
    if (iRet == 0) v = static_cast<time_t>(i);
    return iRet;
}

int CSerialize::iPushI64(int64_t v, const char* name)
{
    uint8_t b[8];
    uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; i++) b[i] = static_cast<uint8_t>(u >> (8 * i));
    return iPushBuffer(b, 8, name);
}

int CSerialize::iPopI64(int64_t& v, const char* name)
{
    uint8_t b[8];
    int iRet = iPopBuffer(b, 8, name);
    if (iRet == 0)
    {
        uint64_t u = 0;
        for (int i = 0; i < 8; i++) u |= static_cast<uint64_t>(b[i]) << (8 * i);
        v = static_cast<int64_t>(u);
    }
    return iRet;
}

int CSerialize::iPushPayload(const uint8_t* p, uint32_t n, const char* name)
{
    if (!p && n) return -1;
    long lPos = m_iPos;
    int iRet = iPushU32(n, name);
    if (iRet == 0 && n) iRet = iPushBuffer(p, n, name);
    if (iRet != 0) m_iPos = lPos;
    return iRet;
}

int CSerialize::iPopPayload(uint8_t* p, uint32_t capacity, uint32_t* pLength, const char* name)
{
    long lPos = m_iPos;
    uint32_t n = 0;
    int iRet = iPopU32(n, name);
    if (iRet != 0) return iRet;
    if (n > capacity || (!p && n))
    {
        m_iPos = lPos;
        VLOG(3, "%s: stored payload of %u bytes does not fit %u", name ? name : "", n, capacity);
        return -1;
    }
    iRet = iPopBuffer(p, n, name);
    if (iRet != 0)
    {
        m_iPos = lPos;
        return iRet;
    }
    if (pLength) *pLength = n;
    return 0;
}

} // namespace Velmor
