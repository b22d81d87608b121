// OCPP GetConfiguration request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMList.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CGetConfigurationRequest : public CMessageRequestOCPP
{
public:
    CGetConfigurationRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMList<Velmor::CDMString> m_Key;
};

} // namespace DATA_MODEL
