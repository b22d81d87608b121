#include "chargepoints/CChargePointSession.h"

#include "chargepoints/CDMConfigChargePoint.h"
#include "shared/ChargePointInterface.h"

CChargePointSession::CChargePointSession(CDMConfigChargePoint* pRecord, const char* pszLabel)
    : CWebSocketClient(pRecord, pRecord->m_ConfigOCPP, *this, pszLabel),
      m_SocketClientChargePoint(this, "socketClientChargePoint", pRecord), m_pRecord(pRecord)
{
}

CChargePointSession::~CChargePointSession()
{
    // The session stops while the link and this object are whole: its
    // threads call the CSessionUnit members.
    RetireOrigin();
    iStop(true, false);
    ReleaseClosedConnections();
}

bool CChargePointSession::bUnitConnected()
{
    return m_SocketClientChargePoint.bGetConnected();
}

bool CChargePointSession::bUnitBooted()
{
    return m_SocketClientChargePoint.bGetBootNotificatioReceived();
}

std::string CChargePointSession::szUnitAddress()
{
    return m_SocketClientChargePoint.szGetConnexionName();
}

void CChargePointSession::WriteToUnit(uint16_t iEvent, Velmor::CObject* pRecord)
{
    if (pRecord)
        m_SocketClientChargePoint.iWriteObject(iEvent, pRecord, 0, 0, 0, 0);
    else
        m_SocketClientChargePoint.iWrite(iEvent, nullptr, 0, 0, 0, 0, 0);
}

bool CChargePointSession::bRelayToUnit(uint16_t iCommand, Velmor::CObject* pPayload, Velmor::CObject* pAnswer)
{
    long lUsed = 0;
    return m_SocketClientChargePoint.iExchangeCmd(iCommand, pPayload, iCommand, pAnswer, &lUsed,
                                                  CHARGEPOINT_EXCHANGE_TIMEOUT_MS, true) == 0;
}

int CChargePointSession::iSendFileToUnit(const char* szUri, const char* szFile)
{
    return m_SocketClientChargePoint.iSendTempFile(szUri, szFile);
}

std::string CChargePointSession::szSerialNumber()
{
    return m_pRecord->m_SerialNumber.szGetVal();
}

bool CChargePointSession::bIsMasterUnit()
{
    return m_pRecord->m_Master.iGetVal();
}

void CChargePointSession::ClearAuthorizationCache()
{
    DATA_MODEL::CDMContainerIdTagInfo& cache = m_pRecord->m_DMCacheAuthorizationList;
    Velmor::CRecursiveLockGuard lock(cache.GetLock());
    cache.Reset();
    CDMConfigChargePoint::AddFixedIdTag(cache);
}

DATA_MODEL::CSendLocalListRequest& CChargePointSession::StoredLocalList()
{
    return m_pRecord->m_SendLocalListRequest;
}

void CChargePointSession::BuildUnitLocalList(DATA_MODEL::CSendLocalListRequest& dest, int n)
{
    m_pRecord->m_SendLocalListRequest.BuildRemoteLocalList(dest, n);
}

DATA_MODEL::CSetChargingProfileRequest& CChargePointSession::StoredChargingProfile()
{
    return m_pRecord->m_SetChargingProfileRequest;
}
