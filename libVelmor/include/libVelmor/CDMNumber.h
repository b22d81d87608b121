#pragma once

#include <libVelmor/CNumber.h>

namespace Velmor
{

template <class T> class CDMNumber : public CNumber<T>
{
public:
    CDMNumber(CObject* pParent, const char* pszLabel) : CNumber<T>(pParent, pszLabel) {}
    CDMNumber(CObject* pParent, const char* pszLabel, T val, T min, T max, T init)
        : CNumber<T>(pParent, pszLabel, val, min, max, init)
    {
    }
    CDMNumber& operator=(T v)
    {
        CNumber<T>::operator=(v);
        return *this;
    }
    CDMNumber& operator=(const CDMNumber& o)
    {
        CNumber<T>::operator=(o);
        return *this;
    }
};

} // namespace Velmor
