// OCPP RemoteStopTransaction request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMInt.h>

namespace DATA_MODEL
{

class CRemoteStopTransactionRequest : public CMessageRequestOCPP
{
public:
    CRemoteStopTransactionRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_TransactionId;
};

} // namespace DATA_MODEL
