#pragma once

#include <libVelmor/CDMNumber.h>

namespace Velmor
{

class CDMBoolean : public CDMNumber<bool>
{
public:
    CDMBoolean(CObject* pParent, const char* pszLabel) : CDMNumber<bool>(pParent, pszLabel) {}
    // Each argument is true when not zero.
    CDMBoolean(CObject* pParent, const char* pszLabel, int val, int min, int max, int init)
        : CDMNumber<bool>(pParent, pszLabel, val != 0, min != 0, max != 0, init != 0)
    {
    }
    CDMBoolean& operator=(bool v)
    {
        CNumber<bool>::operator=(v);
        return *this;
    }
    bool operator==(bool v) const { return m_Val == v; }
    bool operator!=(bool v) const { return m_Val != v; }
};

} // namespace Velmor
