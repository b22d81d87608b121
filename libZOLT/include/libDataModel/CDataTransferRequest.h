// OCPP DataTransfer request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CDataTransferRequest : public CMessageRequestOCPP
{
public:
    CDataTransferRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMString m_Data;
    Velmor::CDMString m_MessageId;
    Velmor::CDMString m_VendorId;
};

} // namespace DATA_MODEL
