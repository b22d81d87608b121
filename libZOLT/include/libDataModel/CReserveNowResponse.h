// OCPP ReserveNow response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CReserveNowResponse : public CMessageResponseOCPP
{
public:
    CReserveNowResponse(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszStatusType[5];

    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
