// What an OCPP session needs of the charge point it serves: the link to its
// unit (state, events, relayed commands, files) and the charge point's
// records (identity, authorisation cache, stored local list and charging
// profile; the central-system parameters are handed to the session itself).
// The charge point side implements it (chargepoints/CChargePointSession), so
// that the session depends on this interface and never on the charge point's
// classes.
//
// Threads: called from the session's run thread, civetweb's receive thread
// (the request handlers) and the session's job worker; each implementation
// takes the locks its members need.
#pragma once

#include <cstdint>
#include <string>

namespace Velmor
{
class CObject;
}
namespace DATA_MODEL
{
class CSendLocalListRequest;
class CSetChargingProfileRequest;
} // namespace DATA_MODEL

class CSessionUnit
{
public:
    // ---- the link to the unit ----
    // The link is connected to its unit.
    virtual bool bUnitConnected() = 0;
    // The unit sent its BootNotification since the link connected.
    virtual bool bUnitBooted() = 0;
    // The unit's address, for the logs.
    virtual std::string szUnitAddress() = 0;
    // Writes an event to the unit, with the record as payload or none.
    virtual void WriteToUnit(uint16_t iEvent, Velmor::CObject* pRecord) = 0;
    // Sends the payload as iCommand and waits (15 s at most) for the unit's
    // answer under the same number, decoded into pAnswer: true when it
    // answered and the answer decoded. A silent unit has its link closed.
    virtual bool bRelayToUnit(uint16_t iCommand, Velmor::CObject* pPayload, Velmor::CObject* pAnswer) = 0;
    // Uploads "/tmp/" + szFile to the unit's HTTP interface at the URI: 0 on
    // success.
    virtual int iSendFileToUnit(const char* szUri, const char* szFile) = 0;

    // ---- the charge point's records ----
    virtual std::string szSerialNumber() = 0;
    // The master unit's reset restarts the box too.
    virtual bool bIsMasterUnit() = 0;
    // Empties the authorisation cache but for the fixed tag, under the
    // cache's lock (the link's lookups never see it empty).
    virtual void ClearAuthorizationCache() = 0;
    // The stored local list (its entries' lock guards its updates).
    virtual DATA_MODEL::CSendLocalListRequest& StoredLocalList() = 0;
    // dest takes the stored list's version, update type and copies of at
    // most its first n entries, in order: what the unit gets.
    virtual void BuildUnitLocalList(DATA_MODEL::CSendLocalListRequest& dest, int n) = 0;
    // The stored charging profile (smart charging's).
    virtual DATA_MODEL::CSetChargingProfileRequest& StoredChargingProfile() = 0;

protected:
    ~CSessionUnit() = default;
};
