// OCPP GetDiagnostics request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CGetDiagnosticsRequest : public CMessageRequestOCPP
{
public:
    CGetDiagnosticsRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMString m_Location;
    Velmor::CDMInt m_Retries;
    Velmor::CDMInt m_RetryInterval;
    Velmor::CDMTime m_StartTime;
    Velmor::CDMTime m_StopTime;
};

} // namespace DATA_MODEL
