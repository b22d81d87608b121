// The site configuration: network, smart charging, charge points,
// administrator settings and discovered controllers.
#pragma once

#include "network/CDMConfigNetwork.h"
#include "chargepoints/CDMListChargePoint.h"
#include "chargepoints/CDMListConfigKLX2.h"
#include "chargepoints/CDMSmartCharging.h"
#include "database/CParamUserAdmin.h"

#include <libVelmor/CDMObject.h>

namespace Velmor
{
class CFileConfig;
}

class CDMConfig : public Velmor::CDMObject
{
public:
    CDMConfig(Velmor::CObject* pParent, const char* pszLabel);
    ~CDMConfig() override;

    void ConfigureConnections(Velmor::CFileConfig& config);

    // One network configuration per process (CDMConfigNetwork::m_gBoxNetwork),
    // entered in the configuration.
    static CDMConfigNetwork& m_DMConfigNetwork;
    CDMSmartCharging m_DMSmartCharging;
    DATA_MODEL::CDMListChargePoint m_DMListChargePoint;
    CParamUserAdmin m_ParamUserAdmin;
    DATA_MODEL::CDMListConfigKLX2 m_ListDiscovery;
};
