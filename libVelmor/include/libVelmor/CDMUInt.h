#pragma once

#include <libVelmor/CDMNumber.h>

namespace Velmor
{

class CDMUInt : public CDMNumber<unsigned int>
{
public:
    CDMUInt(CObject* pParent, const char* pszLabel) : CDMNumber<unsigned int>(pParent, pszLabel) {}
    CDMUInt(CObject* pParent, const char* pszLabel, unsigned int val, unsigned int min, unsigned int max, unsigned int init)
        : CDMNumber<unsigned int>(pParent, pszLabel, val, min, max, init)
    {
    }
    CDMUInt& operator=(unsigned int v)
    {
        CNumber<unsigned int>::operator=(v);
        return *this;
    }
    bool operator==(unsigned int v) const { return m_Val == v; }
    bool operator!=(unsigned int v) const { return m_Val != v; }
};

} // namespace Velmor
