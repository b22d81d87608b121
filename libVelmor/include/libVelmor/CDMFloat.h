#pragma once

#include <libVelmor/CDMNumber.h>

namespace Velmor
{

class CDMFloat : public CDMNumber<float>
{
public:
    CDMFloat(CObject* pParent, const char* pszLabel) : CDMNumber<float>(pParent, pszLabel) {}
    CDMFloat(CObject* pParent, const char* pszLabel, float val, float min, float max, float init)
        : CDMNumber<float>(pParent, pszLabel, val, min, max, init)
    {
    }
    CDMFloat& operator=(float v)
    {
        CNumber<float>::operator=(v);
        return *this;
    }
    bool operator==(float v) const { return m_Val == v; }
    bool operator!=(float v) const { return m_Val != v; }
};

} // namespace Velmor
