#pragma once

#include <libVelmor/CSerialize.h>

namespace Velmor
{

// Serialiser over a fixed caller-owned buffer.
class CSerializeBuffer : public CSerialize
{
public:
    // version != 0 makes the serialiser public-only (masked strings skipped).
    CSerializeBuffer(uint8_t* pBuffer, long size, bool save, bool bLog, int version);

    uint8_t* pGetBuffer() override { return nullptr; }
    int iPushBuffer(const uint8_t* p, size_t n, const char* name = "") override;
    int iPopBuffer(uint8_t* p, size_t n, const char* name = "") override;
    long lGetRemaining() const override;

private:
    uint8_t* m_pBuffer;
    long m_Size;
};

} // namespace Velmor
