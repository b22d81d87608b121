#pragma once

#include <libVelmor/CList.h>

namespace Velmor
{

template <class T> class CDMList : public CList<T>
{
public:
    CDMList(CObject* pParent, const char* pszLabel, uint16_t sizeMax) : CList<T>(pParent, pszLabel, sizeMax) {}
};

} // namespace Velmor
