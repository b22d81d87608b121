// OCPP UpdateFirmware request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMFloat.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CUpdateFirmwareRequest : public CMessageRequestOCPP
{
public:
    CUpdateFirmwareRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMString m_Location;
    Velmor::CDMFloat m_Retries;
    Velmor::CDMTime m_RetrieveDate;
    Velmor::CDMFloat m_RetryInterval;
};

} // namespace DATA_MODEL
