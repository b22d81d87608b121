#pragma once

#include <libVelmor/CTime.h>

namespace Velmor
{

class CDMTime : public CTime
{
public:
    CDMTime(CObject* pParent, const char* pszLabel) : CTime(pParent, pszLabel) {}
    CDMTime(CObject* pParent, const char* pszLabel, const char* pszTime) : CTime(pParent, pszLabel, pszTime) {}
};

} // namespace Velmor
