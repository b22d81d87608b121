// OCPP BootNotification response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CBootNotificationResponse : public CMessageResponseOCPP
{
public:
    CBootNotificationResponse(Velmor::CObject* pParent, const char* pszLabel);
    // Three-entry table of status names; the enum values 0 to 2 below fit it as indexes.
    static const char* const paszBootNotificationStatusType[3];
    enum enumBootNotificationStatusType
    {
        eAccepted = 0,
        ePending = 1,
        eRejected = 2,
    };

    Velmor::CDMTime m_CurrentTime;
    Velmor::CDMInt m_Interval;
    // The status is kept as text, not as the enum value.
    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
