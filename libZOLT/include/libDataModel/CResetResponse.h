// OCPP Reset response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CResetResponse : public CMessageResponseOCPP
{
public:
    CResetResponse(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszStatusType[2];

    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
