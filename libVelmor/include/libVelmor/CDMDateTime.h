#pragma once

#include <libVelmor/CDateTime.h>

namespace Velmor
{

class CDMDateTime : public CDateTime
{
public:
    CDMDateTime(CObject* pParent, const char* pszLabel) : CDateTime(pParent, pszLabel, 0) {}
};

} // namespace Velmor
