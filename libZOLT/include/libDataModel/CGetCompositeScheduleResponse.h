// OCPP GetCompositeSchedule response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libDataModel/CDMChargingSchedule.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CGetCompositeScheduleResponse : public CMessageResponseOCPP
{
public:
    CGetCompositeScheduleResponse(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszGetCompositeScheduleStatus[2];

    Velmor::CDMString m_Status;
    Velmor::CDMInt m_ConnectorId;
    Velmor::CDMTime m_ScheduleStart;
    CDMChargingSchedule m_ChargingSchedule;
};

} // namespace DATA_MODEL
