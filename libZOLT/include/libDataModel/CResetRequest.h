// OCPP Reset request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CResetRequest : public CMessageRequestOCPP
{
public:
    CResetRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMString m_Type;
};

} // namespace DATA_MODEL
