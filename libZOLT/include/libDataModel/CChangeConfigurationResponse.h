// OCPP ChangeConfiguration response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CChangeConfigurationResponse : public CMessageResponseOCPP
{
public:
    CChangeConfigurationResponse(Velmor::CObject* pParent, const char* pszLabel);
    // Four status names; m_Status is a string node, so the answer is stored as text and not as an
    // index.
    static const char* const pszConfigurationStatus[4];

    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
