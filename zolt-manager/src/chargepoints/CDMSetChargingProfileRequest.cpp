#include "chargepoints/CDMSetChargingProfileRequest.h"

#include "shared/ChargePointInterface.h"
#include "chargepoints/CSocketClientChargePoint.h"
#include "chargepoints/DeviceCommandLink.h"

#include <libDataModel/CClearChargingProfileRequest.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/CMsg.h>

CDMSetChargingProfileRequest::CDMSetChargingProfileRequest(Velmor::CObject* pParent, const char* pszLabel,
                                                           uint16_t sizeMax)
    : CSetChargingProfileRequest(pParent, pszLabel)
{
    m_CsChargingProfiles.m_ChargingSchedule.m_ChargingSchedulePeriod.SetSizeMax(sizeMax);
}

int CDMSetChargingProfileRequest::iDeserializeJson(Velmor::CContextJson& context, Json::Value& root)
{
    // Only a write that names this record sends it.
    bool bAddressed = Velmor::bJsonNames(context, root, m_szLabel);
    int iRet = CSetChargingProfileRequest::iDeserializeJson(context, root);
    if (iRet != 0 || !bAddressed || !context.bIsOrderWrite()) return iRet;
    CSocketClientChargePoint* pLink = pCommandLink(m_pParent);
    if (!pLink) return iRet;
    if (bHasPeriods())
        pLink->iWriteObject(CMD_CHARGEPOINT_SetChargingProfile, this, 0, 0, 0, 0);
    else
    {
        DATA_MODEL::CClearChargingProfileRequest clear(nullptr, "CClearChargingProfileRequest");
        pLink->iWriteObject(CMD_CHARGEPOINT_ClearChargingProfile, &clear, 0, 0, 0, 0);
        Reset();
    }
    iPostMessage(Velmor::EVT_DATABASE_SAVE, 0, 0, nullptr, 0, 0);
    return iRet;
}
