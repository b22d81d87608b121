// OCPP CancelReservation request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMInt.h>

namespace DATA_MODEL
{

// Request with a single field, the id of the reservation, stored as a signed integer node.
class CCancelReservationRequest : public CMessageRequestOCPP
{
public:
    CCancelReservationRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_ReservationId;
};

} // namespace DATA_MODEL
