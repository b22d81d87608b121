// A charging profile.
#pragma once

#include <libVelmor/CDMRecord.h>
#include <libDataModel/CDMChargingSchedule.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CDMChargingProfile : public Velmor::CDMRecord
{
public:
    CDMChargingProfile(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszChargingProfileKindType[3];
    static const char* const pszChargingProfilePurposeType[3];
    static const char* const pszRecurrencyKindType[2];

    Velmor::CDMInt m_ChargingProfileId;
    Velmor::CDMString m_ChargingProfileKind;
    Velmor::CDMString m_ChargingProfilePurpose;
    CDMChargingSchedule m_ChargingSchedule;
    Velmor::CDMString m_RecurrencyKind;
    Velmor::CDMInt m_StackLevel;
    Velmor::CDMInt m_TransactionId;
    Velmor::CDMTime m_ValidFrom;
    Velmor::CDMTime m_ValidTo;
};

} // namespace DATA_MODEL
