// OCPP FirmwareStatusNotification response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>

namespace DATA_MODEL
{

class CFirmwareStatusNotificationResponse : public CMessageResponseOCPP
{
public:
    CFirmwareStatusNotificationResponse(Velmor::CObject* pParent, const char* pszLabel);
};

} // namespace DATA_MODEL
