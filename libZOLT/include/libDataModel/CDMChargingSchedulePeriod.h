// One period of a charging schedule.
#pragma once

#include <libVelmor/CDMRecord.h>
#include <libVelmor/CDMFloat.h>
#include <libVelmor/CDMInt.h>

namespace DATA_MODEL
{

class CDMChargingSchedulePeriod : public Velmor::CDMRecord
{
public:
    CDMChargingSchedulePeriod(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_StartPeriod;
    Velmor::CDMFloat m_Limit;
    Velmor::CDMInt m_NumberPhases;
};

} // namespace DATA_MODEL
