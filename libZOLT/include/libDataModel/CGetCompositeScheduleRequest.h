// OCPP GetCompositeSchedule request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CGetCompositeScheduleRequest : public CMessageRequestOCPP
{
public:
    CGetCompositeScheduleRequest(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszChargingRateUnitType[2];

    Velmor::CDMInt m_ConnectorId;
    Velmor::CDMInt m_Duration;
    Velmor::CDMString m_ChargingRateUnit;
};

} // namespace DATA_MODEL
