// OCPP RemoteStartTransaction request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libDataModel/CDMChargingProfile.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CRemoteStartTransactionRequest : public CMessageRequestOCPP
{
public:
    CRemoteStartTransactionRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_ConnectorId;
    Velmor::CDMString m_IdTag;
    CDMChargingProfile m_ChargingProfile;
};

} // namespace DATA_MODEL
