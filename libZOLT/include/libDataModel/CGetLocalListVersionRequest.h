// OCPP GetLocalListVersion request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>

namespace DATA_MODEL
{

class CGetLocalListVersionRequest : public CMessageRequestOCPP
{
public:
    CGetLocalListVersionRequest(Velmor::CObject* pParent, const char* pszLabel);
};

} // namespace DATA_MODEL
