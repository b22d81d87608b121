// OCPP GetDiagnostics response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CGetDiagnosticsResponse : public CMessageResponseOCPP
{
public:
    CGetDiagnosticsResponse(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMString m_FileName;
};

} // namespace DATA_MODEL
