// OCPP StartTransaction response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libDataModel/CDMIdTagInfo.h>
#include <libVelmor/CDMInt.h>

namespace DATA_MODEL
{

class CStartTransactionResponse : public CMessageResponseOCPP
{
public:
    CStartTransactionResponse(Velmor::CObject* pParent, const char* pszLabel);

    CDMIdTagInfo m_IdTagInfo;
    Velmor::CDMInt m_TransactionId;
    Velmor::CDMInt m_ConnectorId;
};

} // namespace DATA_MODEL
