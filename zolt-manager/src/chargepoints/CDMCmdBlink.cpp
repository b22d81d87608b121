#include "chargepoints/CDMCmdBlink.h"

#include "shared/ChargePointInterface.h"
#include "chargepoints/CSocketClientChargePoint.h"
#include "chargepoints/DeviceCommandLink.h"

#include <libVelmor/CContextJson.h>
#include <libVelmor/JsonHelpers.h>

CDMCmdBlink::CDMCmdBlink(Velmor::CObject* pParent, const char* pszLabel) : CDMBoolean(pParent, pszLabel, 0, 0, 1, 0)
{
    SetAttributeDynamic(true);
}

int CDMCmdBlink::iDeserializeJson(Velmor::CContextJson& context, Json::Value& root)
{
    if (!context.bIsOrderWrite()) return 0;
    const Json::Value* pMember = Velmor::pJsonMember(root, m_szLabel);
    if (!pMember) return 0;
    bool value = false;
    CSocketClientChargePoint* pLink = pCommandLink(m_pParent);
    if (Velmor::bJsonToNumber(*pMember, value) && pLink)
    {
        CDMBoolean::iDeserializeJson(context, root);
        if (pLink->iWrite(value ? CMD_CHARGEPOINT_StartBlink : CMD_CHARGEPOINT_StopBlink, nullptr, 0, 0, 0, 0, 0) >= 0)
            return 0;
    }
    context.m_iCodeHTTP = 403;
    context.m_szCause = "ChargePoint disconnected";
    return -1;
}
