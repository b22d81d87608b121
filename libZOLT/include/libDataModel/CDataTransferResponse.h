// OCPP DataTransfer response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CDataTransferResponse : public CMessageResponseOCPP
{
public:
    CDataTransferResponse(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszDataTransferStatus[4];

    Velmor::CDMString m_Status;
    Velmor::CDMString m_Data;
};

} // namespace DATA_MODEL
