// OCPP DiagnosticsStatusNotification response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>

namespace DATA_MODEL
{

class CDiagnosticsStatusNotificationResponse : public CMessageResponseOCPP
{
public:
    CDiagnosticsStatusNotificationResponse(Velmor::CObject* pParent, const char* pszLabel);
};

} // namespace DATA_MODEL
