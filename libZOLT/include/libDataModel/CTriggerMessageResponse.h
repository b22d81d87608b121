// OCPP TriggerMessage response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CTriggerMessageResponse : public CMessageResponseOCPP
{
public:
    CTriggerMessageResponse(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszTriggerMessageStatus[3];

    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
