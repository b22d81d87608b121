// OCPP Authorize response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libDataModel/CDMIdTagInfo.h>

namespace DATA_MODEL
{

// Response whose only field is a CDMIdTagInfo record, built from a parent object and a label.
class CAuthorizeResponse : public CMessageResponseOCPP
{
public:
    CAuthorizeResponse(Velmor::CObject* pParent, const char* pszLabel);

    CDMIdTagInfo m_IdTagInfo;
};

} // namespace DATA_MODEL
