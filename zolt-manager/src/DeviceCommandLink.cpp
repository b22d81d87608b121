#include "DeviceCommandLink.h"

#include "CDMConfigChargePoint.h"

CSocketClientChargePoint* pCommandLink(Velmor::CObject* pParent)
{
    CDMConfigChargePoint* pChargePoint = dynamic_cast<CDMConfigChargePoint*>(pParent);
    return pChargePoint ? &pChargePoint->m_WebSocketClient.GetLink() : nullptr;
}
