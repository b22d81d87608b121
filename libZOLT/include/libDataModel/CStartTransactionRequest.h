// OCPP StartTransaction request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CStartTransactionRequest : public CMessageRequestOCPP
{
public:
    CStartTransactionRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_ConnectorId;
    Velmor::CDMString m_IdTag;
    Velmor::CDMInt m_MeterStart;
    Velmor::CDMInt m_ReservationId;
    Velmor::CDMTime m_Timestamp;
};

} // namespace DATA_MODEL
