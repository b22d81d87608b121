// OCPP SetChargingProfile request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libDataModel/CDMChargingProfile.h>
#include <libVelmor/CDMInt.h>

namespace DATA_MODEL
{

class CSetChargingProfileRequest : public CMessageRequestOCPP
{
public:
    CSetChargingProfileRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_ConnectorId;
    CDMChargingProfile m_CsChargingProfiles;
};

} // namespace DATA_MODEL
