// OCPP ReserveNow request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CReserveNowRequest : public CMessageRequestOCPP
{
public:
    CReserveNowRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_ConnectorId;
    Velmor::CDMTime m_ExpiryDate;
    Velmor::CDMString m_IdTag;
    Velmor::CDMString m_ParentIdTag;
    Velmor::CDMInt m_ReservationId;
};

} // namespace DATA_MODEL
