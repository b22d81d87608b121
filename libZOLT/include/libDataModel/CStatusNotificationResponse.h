// OCPP StatusNotification response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>

namespace DATA_MODEL
{

class CStatusNotificationResponse : public CMessageResponseOCPP
{
public:
    CStatusNotificationResponse(Velmor::CObject* pParent, const char* pszLabel);
};

} // namespace DATA_MODEL
