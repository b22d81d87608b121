// The OCPP session of one charge point joined to the unit it serves: the
// session (ocpp/CWebSocketClient) with the link to the unit that it owns,
// and the session's view of the unit and of the charge point record
// (CSessionUnit), which it answers from the link and the record.
//
// Threads: those of the session (run thread, civetweb's receive thread, the
// job worker) call the CSessionUnit members; the link has its own threads.
// Ownership: owned by the charge point record, whose records it reads and
// which outlives it; it owns the link (its child), which it stops after the
// session on destruction, so that no thread of the session still reaches
// the link when it goes.
#pragma once

#include "chargepoints/CSocketClientChargePoint.h"
#include "ocpp/CSessionUnit.h"
#include "ocpp/CWebSocketClient.h"

#include <string>

class CDMConfigChargePoint;

class CChargePointSession : public CWebSocketClient, public CSessionUnit
{
public:
    CChargePointSession(CDMConfigChargePoint* pRecord, const char* pszLabel);
    ~CChargePointSession() override;

    CSocketClientChargePoint& GetLink() { return m_SocketClientChargePoint; }

    // ---- CSessionUnit ----
    bool bUnitConnected() override;
    bool bUnitBooted() override;
    std::string szUnitAddress() override;
    void WriteToUnit(uint16_t iEvent, Velmor::CObject* pRecord) override;
    bool bRelayToUnit(uint16_t iCommand, Velmor::CObject* pPayload, Velmor::CObject* pAnswer) override;
    int iSendFileToUnit(const char* szUri, const char* szFile) override;
    std::string szSerialNumber() override;
    bool bIsMasterUnit() override;
    void ClearAuthorizationCache() override;
    DATA_MODEL::CSendLocalListRequest& StoredLocalList() override;
    void BuildUnitLocalList(DATA_MODEL::CSendLocalListRequest& dest, int n) override;
    DATA_MODEL::CSetChargingProfileRequest& StoredChargingProfile() override;

    CSocketClientChargePoint m_SocketClientChargePoint;

private:
    CDMConfigChargePoint* m_pRecord;
};
