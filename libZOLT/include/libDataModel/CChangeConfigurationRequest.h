// OCPP ChangeConfiguration request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

// Request with two string fields, the configuration key to change and its new value, both kept as
// text.
class CChangeConfigurationRequest : public CMessageRequestOCPP
{
public:
    CChangeConfigurationRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMString m_Key;
    Velmor::CDMString m_Value;
};

} // namespace DATA_MODEL
