// A charging schedule: rate unit and periods.
#pragma once

#include <libVelmor/CDMRecord.h>
#include <libDataModel/CDMChargingSchedulePeriod.h>
#include <libVelmor/CDMFloat.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMList.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CDMChargingSchedule : public Velmor::CDMRecord
{
public:
    CDMChargingSchedule(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszChargingRateUnitType[2];
    enum enumChargingRateUnitType
    {
        eUnitA = 0,
        eUnitW = 1,
    };
    // A schedule without any period is no schedule: it is left out of the
    // JSON (the standard requires at least the periods of a schedule).
    bool bIsNull() const override;

    Velmor::CDMInt m_Duration;
    Velmor::CDMTime m_StartSchedule;
    Velmor::CDMString m_ChargingRateUnit;
    Velmor::CDMList<CDMChargingSchedulePeriod> m_ChargingSchedulePeriod;
    Velmor::CDMFloat m_MinChargingRate;
};

} // namespace DATA_MODEL
