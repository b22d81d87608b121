// Binary serialiser: every data object is written to and read from one
// compact little-endian encoding (values and attribute bytes only).
#pragma once

#include <libVelmor/CContextJson.h>
#include <libVelmor/VelmorTypes.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace Velmor
{

class CSerialize
{
public:
    // Base serialiser over a growable byte string: pushes append to it, pops
    // read from it at the current position.
    CSerialize(ustring* pPayload, bool save, bool bLog, bool bPublic);
    virtual ~CSerialize();
    CSerialize(const CSerialize&) = delete;
    CSerialize& operator=(const CSerialize&) = delete;

    virtual long iGetPos() { return m_iPos; }
    virtual void iSetPos(long lPos) { m_iPos = lPos; }
    virtual uint8_t* pGetBuffer() { return nullptr; }

    virtual int iPushU8(uint8_t v, const char* name = "");
    virtual int iPopU8(uint8_t& v, const char* name = "");
    virtual int iPushU16(uint16_t v, const char* name = "");
    virtual int iPopU16(uint16_t& v, const char* name = "");
    virtual int iPushU32(uint32_t v, const char* name = "");
    virtual int iPopU32(uint32_t& v, const char* name = "");
    virtual int iPushI8(int8_t v, const char* name = "");
    virtual int iPopI8(int8_t& v, const char* name = "");
    virtual int iPushI16(int16_t v, const char* name = "");
    virtual int iPopI16(int16_t& v, const char* name = "");
    virtual int iPushI32(int32_t v, const char* name = "");
    virtual int iPopI32(int32_t& v, const char* name = "");
    // 4 bytes: seconds since 1970 as a signed 32-bit value; -1 for a time
    // outside 1901-12-13..2038-01-19, which they cannot hold.
    virtual int iPushTime(time_t v, const char* name = "");
    virtual int iPopTime(time_t& v, const char* name = "");
    virtual int iPushBuffer(const uint8_t* p, size_t n, const char* name = "");
    virtual int iPopBuffer(uint8_t* p, size_t n, const char* name = "");
    // U32 length, then the bytes.
    virtual int iPushPayload(const uint8_t* p, uint32_t n, const char* name = "");
    // Pops a payload into p (capacity bytes). A stored length above the
    // capacity fails (-1) without copying and without moving the position.
    virtual int iPopPayload(uint8_t* p, uint32_t capacity, uint32_t* pLength, const char* name = "");

    // Convenience for 64-bit values (date-times).
    int iPushI64(int64_t v, const char* name = "");
    int iPopI64(int64_t& v, const char* name = "");

    // Bytes left to read, or -1 when the storage cannot tell (a stream).
    virtual long lGetRemaining() const;

    bool bIsSave() const { return m_bSave; }
    bool bIsLog() const { return m_bLog; }
    bool bIsReady() const { return m_bReady; }
    bool bIsOnlyPublic() const { return m_bOnlyPublic != 0; }
    int iGetFormat() const { return m_iFormat; }
    const std::string& szGetLabel() const { return m_szLabel; }

protected:
    bool m_bSave;
    bool m_bLog;
    long m_iPos;
    bool m_bReady;
    int m_iFormat;
    std::string m_szLabel;
    uint16_t m_bOnlyPublic;
    ustring* m_pPayload;
};

} // namespace Velmor
