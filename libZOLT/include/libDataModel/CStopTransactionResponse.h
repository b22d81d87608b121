// OCPP StopTransaction response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libDataModel/CDMIdTagInfo.h>

namespace DATA_MODEL
{

class CStopTransactionResponse : public CMessageResponseOCPP
{
public:
    CStopTransactionResponse(Velmor::CObject* pParent, const char* pszLabel);

    CDMIdTagInfo m_IdTagInfo;
};

} // namespace DATA_MODEL
