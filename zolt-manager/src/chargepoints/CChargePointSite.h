// What the site threads of this folder (discovery, smart charging) need of
// the database that holds the charge points: its lock and the three records
// of the site's units. The database root implements it, so that these
// threads reach the records without depending on the root that holds them.
//
// Threads: none of its own; the implementation's members are read and
// written under the locks their users take.
#pragma once

#include <libVelmor/CRecursiveLock.h>

class CDMSmartCharging;
namespace DATA_MODEL
{
class CDMListChargePoint;
class CDMListConfigKLX2;
} // namespace DATA_MODEL

class CChargePointSite
{
public:
    // The lock of the whole tree (taken before the lists' own locks).
    virtual Velmor::CRecursiveLock& SiteLock() = 0;
    // The configured units.
    virtual DATA_MODEL::CDMListChargePoint& ChargePoints() = 0;
    // The units discovery lists.
    virtual DATA_MODEL::CDMListConfigKLX2& DiscoveredUnits() = 0;
    // The smart-charging settings and state.
    virtual CDMSmartCharging& SmartCharging() = 0;

protected:
    ~CChargePointSite() = default;
};
