// OCPP MeterValues response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>

namespace DATA_MODEL
{

class CMeterValuesResponse : public CMessageResponseOCPP
{
public:
    CMeterValuesResponse(Velmor::CObject* pParent, const char* pszLabel);
};

} // namespace DATA_MODEL
