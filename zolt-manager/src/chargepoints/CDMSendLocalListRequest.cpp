#include "chargepoints/CDMSendLocalListRequest.h"

#include "shared/ChargePointInterface.h"
#include "chargepoints/CSocketClientChargePoint.h"
#include "chargepoints/DeviceCommandLink.h"

#include <libDataModel/CSendLocalListResponse.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/JsonHelpers.h>

CDMSendLocalListRequest::CDMSendLocalListRequest(Velmor::CObject* pParent, const char* pszLabel, uint16_t sizeMax)
    : CSendLocalListRequest(pParent, pszLabel)
{
    m_LocalAuthorizationList.SetSizeMax(sizeMax);
}

int CDMSendLocalListRequest::iDeserializeJson(Velmor::CContextJson& context, Json::Value& root)
{
    // Only a write that names this record sends it.
    bool bAddressed = Velmor::bJsonNames(context, root, m_szLabel);
    int iRet = CSendLocalListRequest::iDeserializeJson(context, root);
    if (iRet != 0 || !bAddressed || !context.bIsOrderWrite()) return iRet;
    CSocketClientChargePoint* pLink = pCommandLink(m_pParent);
    if (pLink)
    {
        DATA_MODEL::CSendLocalListResponse response(nullptr, "CSendLocalListResponse");
        long used = 0;
        pLink->iExchangeCmd(CMD_CHARGEPOINT_SendLocalList, this, CMD_CHARGEPOINT_SendLocalList, &response, &used,
                            CHARGEPOINT_EXCHANGE_TIMEOUT_MS, true);
    }
    return iRet;
}

void CDMSendLocalListRequest::BuildRemoteLocalList(DATA_MODEL::CSendLocalListRequest& dest, int n)
{
    dest.m_ListVersion.SetVal(m_ListVersion.iGetVal());
    dest.m_ListVersion.SetNull(m_ListVersion.bIsNull());
    dest.m_UpdateType.SetVal(m_UpdateType.szGetVal());
    m_LocalAuthorizationList.Copy(dest.m_LocalAuthorizationList, n);
}
