// OCPP Heartbeat request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>

namespace DATA_MODEL
{

class CHeartbeatRequest : public CMessageRequestOCPP
{
public:
    CHeartbeatRequest(Velmor::CObject* pParent, const char* pszLabel);
};

} // namespace DATA_MODEL
