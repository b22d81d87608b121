// OCPP StopTransaction request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libDataModel/CDMMeterValue.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMList.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CStopTransactionRequest : public CMessageRequestOCPP
{
public:
    CStopTransactionRequest(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszReasonType[11];

    Velmor::CDMString m_IdTag;
    Velmor::CDMInt m_MeterStop;
    Velmor::CDMString m_Reason;
    Velmor::CDMTime m_Timestamp;
    Velmor::CDMInt m_TransactionId;
    Velmor::CDMList<CDMMeterValue> m_TransactionData;
};

} // namespace DATA_MODEL
