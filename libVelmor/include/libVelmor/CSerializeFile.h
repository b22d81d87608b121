#pragma once

#include <libVelmor/CSerialize.h>

#include <cstdio>

namespace Velmor
{

// Serialiser over an open stdio stream: one fwrite or fread per item.
class CSerializeFile : public CSerialize
{
public:
    CSerializeFile(FILE* pFile, bool save, bool bLog, int version);

    int iPushBuffer(const uint8_t* p, size_t n, const char* name = "") override;
    int iPopBuffer(uint8_t* p, size_t n, const char* name = "") override;
    long lGetRemaining() const override;

private:
    FILE* m_pFile;
};

} // namespace Velmor
