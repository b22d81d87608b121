// OCPP ChangeAvailability response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CChangeAvailabilityResponse : public CMessageResponseOCPP
{
public:
    CChangeAvailabilityResponse(Velmor::CObject* pParent, const char* pszLabel);
    // Three status names; m_Status keeps the status as text rather than as a position in this
    // table.
    static const char* const pszAvailabilityStatus[3];

    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
