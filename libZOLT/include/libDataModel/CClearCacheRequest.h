// OCPP ClearCache request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>

namespace DATA_MODEL
{

class CClearCacheRequest : public CMessageRequestOCPP
{
public:
    CClearCacheRequest(Velmor::CObject* pParent, const char* pszLabel);
};

} // namespace DATA_MODEL
