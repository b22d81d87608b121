// OCPP ClearChargingProfile response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CClearChargingProfileResponse : public CMessageResponseOCPP
{
public:
    CClearChargingProfileResponse(Velmor::CObject* pParent, const char* pszLabel);
    // Two status names; m_Status holds the answer as a string, not as an index into this table.
    static const char* const pszClearChargingProfileStatus[2];

    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
