// OCPP ClearChargingProfile request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

// Request with three integer fields, profile id, connector id and stack level, plus the profile
// purpose as a string.
class CClearChargingProfileRequest : public CMessageRequestOCPP
{
public:
    CClearChargingProfileRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_Id;
    Velmor::CDMInt m_ConnectorId;
    Velmor::CDMString m_ChargingProfilePurpose;
    Velmor::CDMInt m_StackLevel;
};

} // namespace DATA_MODEL
