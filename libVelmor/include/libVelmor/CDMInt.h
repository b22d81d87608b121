#pragma once

#include <libVelmor/CDMNumber.h>

namespace Velmor
{

class CDMInt : public CDMNumber<int>
{
public:
    CDMInt(CObject* pParent, const char* pszLabel) : CDMNumber<int>(pParent, pszLabel) {}
    CDMInt(CObject* pParent, const char* pszLabel, int val, int min, int max, int init)
        : CDMNumber<int>(pParent, pszLabel, val, min, max, init)
    {
    }
    CDMInt& operator=(int v)
    {
        CNumber<int>::operator=(v);
        return *this;
    }
    bool operator==(int v) const { return m_Val == v; }
    bool operator!=(int v) const { return m_Val != v; }
};

} // namespace Velmor
