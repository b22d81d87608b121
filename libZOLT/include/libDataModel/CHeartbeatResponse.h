// OCPP Heartbeat response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CHeartbeatResponse : public CMessageResponseOCPP
{
public:
    CHeartbeatResponse(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMTime m_CurrentTime;
};

} // namespace DATA_MODEL
