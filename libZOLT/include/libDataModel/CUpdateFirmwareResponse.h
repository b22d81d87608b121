// OCPP UpdateFirmware response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>

namespace DATA_MODEL
{

class CUpdateFirmwareResponse : public CMessageResponseOCPP
{
public:
    CUpdateFirmwareResponse(Velmor::CObject* pParent, const char* pszLabel);
};

} // namespace DATA_MODEL
