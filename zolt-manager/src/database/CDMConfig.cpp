#include "database/CDMConfig.h"

#include "chargepoints/CSocketClientChargePoint.h"

#include <libVelmor/CFileConfig.h>

CDMConfigNetwork& CDMConfig::m_DMConfigNetwork = CDMConfigNetwork::m_gBoxNetwork;

CDMConfig::CDMConfig(Velmor::CObject* pParent, const char* pszLabel)
    : CDMObject(pParent, pszLabel), m_DMSmartCharging(this, "smartCharging"),
      m_DMListChargePoint(this, "listChargePoint", 65535), m_ParamUserAdmin(this, "paramUserAdmin"),
      m_ListDiscovery(this, "listDiscovery", 65535)
{
    iAdd(&m_DMConfigNetwork);
    iAdd(&m_DMSmartCharging);
    iAdd(&m_DMListChargePoint);
    iAdd(&m_ParamUserAdmin);
    iAdd(&m_ListDiscovery);
}

CDMConfig::~CDMConfig()
{
    // The process-wide network record outlives this configuration.
    if (m_DMConfigNetwork.pGetParent() == this) m_DMConfigNetwork.SetParent(nullptr);
}

void CDMConfig::ConfigureConnections(Velmor::CFileConfig& config)
{
    m_DMListChargePoint.ConfigureConnections(config);
}
