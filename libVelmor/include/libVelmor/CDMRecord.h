#pragma once

#include <libVelmor/CRecord.h>

namespace Velmor
{

// The plain data-model record.
class CDMRecord : public CRecord
{
public:
    CDMRecord(CObject* pParent, const char* pszLabel) : CRecord(pParent, pszLabel) {}
};

} // namespace Velmor
