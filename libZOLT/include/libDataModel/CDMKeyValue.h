// One configuration key in a GetConfiguration answer.
#pragma once

#include <libVelmor/CDMRecord.h>
#include <libVelmor/CDMBoolean.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CDMKeyValue : public Velmor::CDMRecord
{
public:
    CDMKeyValue(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMString m_Key;
    Velmor::CDMBoolean m_Readonly;
    Velmor::CDMString m_Value;
};

} // namespace DATA_MODEL
