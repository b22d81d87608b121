// OCPP GetConfiguration response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libDataModel/CDMKeyValue.h>
#include <libVelmor/CDMList.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CGetConfigurationResponse : public CMessageResponseOCPP
{
public:
    CGetConfigurationResponse(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMList<CDMKeyValue> m_ConfigurationKey;
    Velmor::CDMList<Velmor::CDMString> m_UnknownKey;
};

} // namespace DATA_MODEL
