// OCPP DiagnosticsStatusNotification request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CDiagnosticsStatusNotificationRequest : public CMessageRequestOCPP
{
public:
    CDiagnosticsStatusNotificationRequest(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszDiagnosticsStatus[4];

    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
