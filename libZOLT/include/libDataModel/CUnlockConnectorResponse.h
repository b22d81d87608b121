// OCPP UnlockConnector response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CUnlockConnectorResponse : public CMessageResponseOCPP
{
public:
    CUnlockConnectorResponse(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszStatusType[3];

    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
