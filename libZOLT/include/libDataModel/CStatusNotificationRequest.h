// OCPP StatusNotification request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CStatusNotificationRequest : public CMessageRequestOCPP
{
public:
    CStatusNotificationRequest(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszStatusType[9];
    static const char* const pszErrorCodeType[16];

    Velmor::CDMInt m_ConnectorId;
    Velmor::CDMString m_ErrorCode;
    Velmor::CDMString m_Info;
    Velmor::CDMString m_Status;
    Velmor::CDMTime m_Timestamp;
    Velmor::CDMString m_VendorErrorCode;
    Velmor::CDMString m_VendorId;
};

} // namespace DATA_MODEL
