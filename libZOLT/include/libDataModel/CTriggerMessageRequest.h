// OCPP TriggerMessage request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CTriggerMessageRequest : public CMessageRequestOCPP
{
public:
    CTriggerMessageRequest(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszTriggerRequestedMessage[6];

    Velmor::CDMString m_RequestedMessage;
    Velmor::CDMInt m_ConnectorId;
};

} // namespace DATA_MODEL
