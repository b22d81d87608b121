// OCPP FirmwareStatusNotification request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CFirmwareStatusNotificationRequest : public CMessageRequestOCPP
{
public:
    CFirmwareStatusNotificationRequest(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszFirmwareStatus[7];

    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
