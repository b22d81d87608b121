// OCPP MeterValues request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <cstdlib>
#include <libDataModel/CDMMeterValue.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMList.h>

namespace DATA_MODEL
{

class CMeterValuesRequest : public CMessageRequestOCPP
{
public:
    CMeterValuesRequest(Velmor::CObject* pParent, const char* pszLabel);
    // Phase currents (unit "A", phases L1 to L3) of every sampled value, when
    // the transaction id is 0 or more: 0 when a sampled value was seen, else -1.
    int iGetCurrents(int& l1, int& l2, int& l3);

    Velmor::CDMInt m_ConnectorId;
    Velmor::CDMInt m_TransactionId;
    Velmor::CDMList<CDMMeterValue> m_MeterValue;
};

} // namespace DATA_MODEL
