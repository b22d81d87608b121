// OCPP UnlockConnector request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMInt.h>

namespace DATA_MODEL
{

class CUnlockConnectorRequest : public CMessageRequestOCPP
{
public:
    CUnlockConnectorRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_ConnectorId;
};

} // namespace DATA_MODEL
