#include "shared/CDMConfigurationKey.h"

#include "shared/CConfigurationKeysOwner.h"
#include "shared/CParamOCPP.h"

#include <libVelmor/CContextJson.h>
#include <libVelmor/JsonHelpers.h>

CDMConfigurationKey::CDMConfigurationKey(Velmor::CObject* pParent, const char* pszLabel)
    : CConfigurationKey(pParent, pszLabel)
{
}

int CDMConfigurationKey::iDeserializeJson(Velmor::CContextJson& context, Json::Value& root)
{
    bool bAddressed = Velmor::bJsonNames(context, root, m_szLabel);
    int iRet = CConfigurationKey::iDeserializeJson(context, root);
    if (iRet != 0) return iRet;
    RepairConfiguration();
    if (context.bIsOrderWrite() && bAddressed)
    {
        CParamOCPP* pParam = dynamic_cast<CParamOCPP*>(m_pParent);
        CConfigurationKeysOwner* pChargePoint =
            pParam ? dynamic_cast<CConfigurationKeysOwner*>(pParam->pGetParent()) : nullptr;
        if (pChargePoint) pChargePoint->iSendObjectConfigurationKeys();
    }
    return 0;
}
