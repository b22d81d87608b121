#include "chargepoints/CDMCmdUnlockConnector.h"

#include "shared/ChargePointInterface.h"
#include "chargepoints/CSocketClientChargePoint.h"
#include "chargepoints/DeviceCommandLink.h"

#include <libDataModel/CUnlockConnectorRequest.h>
#include <libDataModel/CUnlockConnectorResponse.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/JsonHelpers.h>

CDMCmdUnlockConnector::CDMCmdUnlockConnector(Velmor::CObject* pParent, const char* pszLabel)
    : CDMBoolean(pParent, pszLabel, 0, 0, 1, 0)
{
    SetAttributeDynamic(true);
}

int CDMCmdUnlockConnector::iDeserializeJson(Velmor::CContextJson& context, Json::Value& root)
{
    if (!context.bIsOrderWrite()) return 0;
    if (!Velmor::pJsonMember(root, m_szLabel)) return 0;
    CSocketClientChargePoint* pLink = pCommandLink(m_pParent);
    int iRet = -1;
    if (pLink)
    {
        DATA_MODEL::CUnlockConnectorRequest request(nullptr, "CUnlockConnectorRequest");
        DATA_MODEL::CUnlockConnectorResponse response(nullptr, "CUnlockConnectorResponse");
        long used = 0;
        iRet = pLink->iExchangeCmd(CMD_CHARGEPOINT_UnlockConnector, &request, CMD_CHARGEPOINT_UnlockConnector,
                                   &response, &used, CHARGEPOINT_EXCHANGE_TIMEOUT_MS, true);
    }
    if (iRet != 0)
    {
        context.m_iCodeHTTP = 403;
        context.m_szCause = "ChargePoint disconnected";
    }
    return iRet;
}
