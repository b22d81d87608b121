#include "chargepoints/CCmdAction.h"

#include "shared/ChargePointInterface.h"
#include "chargepoints/CSocketClientChargePoint.h"
#include "chargepoints/DeviceCommandLink.h"

#include <libVelmor/CContextJson.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/JsonHelpers.h>

#include <climits>

CCmdAction::CCmdAction(Velmor::CObject* pParent, const char* pszLabel)
    : CDMInt(pParent, pszLabel, eNoAction, eNoAction, INT_MAX, eNoAction), m_eAction(eNoAction)
{
}

int CCmdAction::iDeserializeJson(Velmor::CContextJson& context, Json::Value& root)
{
    const Json::Value* pMember = Velmor::pJsonMember(root, m_szLabel);
    if (!pMember) return 0;
    int value = 0;
    if (!Velmor::bJsonToNumber(*pMember, value))
    {
        context.m_iCodeHTTP = 403;
        return -1;
    }
    CDMInt::iDeserializeJson(context, root);
    // Orders go out only for a write from the HTTP interface.
    if (value < 0 || !context.bIsOrderWrite()) return 0;
    VLOG(6, "action = %d", value);
    CSocketClientChargePoint* pLink = pCommandLink(m_pParent);
    int written = -1;
    bool bKnown = value == eReset || value == eResetFactory;
    if (pLink && bKnown)
        written = pLink->iWrite(value == eReset ? CMD_CHARGEPOINT_Reset : CMD_CHARGEPOINT_ResetFactory, nullptr, 0, 0, 0,
                                0, 0);
    m_Val = eNoAction;
    m_eAction = eNoAction;
    if (written <= 0 || !bKnown)
    {
        context.m_iCodeHTTP = 403;
        if (bKnown) context.m_szCause = "ChargePoint is NOT connected";
        return -1;
    }
    return 0;
}
