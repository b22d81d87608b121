// OCPP Authorize request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

// Request with a single string node, the id tag, built from a parent object and a label.
class CAuthorizeRequest : public CMessageRequestOCPP
{
public:
    CAuthorizeRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMString m_IdTag;
};

} // namespace DATA_MODEL
