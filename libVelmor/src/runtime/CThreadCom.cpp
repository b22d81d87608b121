#include <libVelmor/CLogger.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CThreadCom.h>
#include <libVelmor/FwErrors.h>

#include <cstring>

namespace Velmor
{

CThreadCom::CThreadCom(CObject* pParent, const char* pszLabel)
    : CThread(pParent, pszLabel), m_bConnected(false), m_bRestartBuffer(false), m_lSizeDataMax(0), m_iNumPort(0),
      m_bTagToWait(false), m_pLastRead(nullptr), m_iSizeMaxRead(0), m_piSizeLastRead(nullptr), m_ExchangeResult(0)
{
}

CThreadCom::~CThreadCom()
{
    RetireOrigin();
}

void CThreadCom::Configure(long iNumPort, long lSizeDataMax, const char* szConnexionName)
{
    m_szConnexionName = szConnexionName ? szConnexionName : "";
    if (iNumPort > 0) m_iNumPort = iNumPort;
    // Only the capacity: the receive buffer is sized by whoever uses it, to
    // what arrives (a buffer of the full capacity for every idle link would
    // be memory held for nothing).
    if (lSizeDataMax > 0) m_lSizeDataMax = lSizeDataMax;
}

int CThreadCom::iWrite(uint8_t*, long)
{
    return -1;
}

bool CThreadCom::bGetConnected()
{
    return m_bConnected;
}

int CThreadCom::iConnect()
{
    return -1;
}

void CThreadCom::OnConnect()
{
    iPostMessage(EVT_COM_CONNECTED, 0, 0, nullptr, 0, 0);
}

void CThreadCom::OnDeconnect()
{
    iPostMessage(EVT_COM_DISCONNECTED, 0, 0, nullptr, 0, 0);
}

int CThreadCom::iRead(uint8_t*, long, long* plNbrRcv)
{
    if (plNbrRcv) *plNbrRcv = 0;
    return -1;
}

void CThreadCom::SetConnected(bool b)
{
    CRecursiveLockGuard lock(m_RecursiveLock);
    m_bConnected = b;
}

int CThreadCom::iMonitoring()
{
    return (bIsRunning() && bGetConnected()) ? 0 : -1;
}

long CThreadCom::lDispatchTrame(uint8_t* pBuffer, long lSizeTotal, long* plUsed)
{
    long handled = 0;
    {
        CRecursiveLockGuard lock(m_LockDataExchange);
        if (m_ExchangeResult == FW_INPROGRESS)
        {
            std::string text(reinterpret_cast<const char*>(pBuffer), lSizeTotal > 0 ? static_cast<size_t>(lSizeTotal) : 0);
            if (!m_bTagToWait || text.find(m_pTagToWait) != std::string::npos)
            {
                long n = lSizeTotal < m_iSizeMaxRead ? lSizeTotal : m_iSizeMaxRead;
                if (m_pLastRead && n > 0) memcpy(m_pLastRead, pBuffer, static_cast<size_t>(n));
                if (m_piSizeLastRead) *m_piSizeLastRead = lSizeTotal;
                m_ExchangeResult = 0;
                m_EventRead.iSetEvent();
                handled = 1;
            }
        }
    }
    if (plUsed) *plUsed = lSizeTotal;
    return handled;
}

int CThreadCom::iExchange(const uint8_t* pBufferWrite, long iSizeToWrite, const char* pTagToWait,
                          uint8_t* pBufferRead, long iSizeToReadMax, long* piSizeRead, int iTimeOut)
{
    if (!bGetConnected()) return -1;
    if (pBufferWrite && iSizeToWrite <= 0) iSizeToWrite = static_cast<long>(strlen(reinterpret_cast<const char*>(pBufferWrite)));
    CRecursiveLockGuard exchange(m_LockExchange);
    {
        CRecursiveLockGuard data(m_LockDataExchange);
        m_bTagToWait = pTagToWait != nullptr;
        m_pTagToWait = pTagToWait ? pTagToWait : "";
        m_pLastRead = pBufferRead;
        m_iSizeMaxRead = iSizeToReadMax;
        m_piSizeLastRead = piSizeRead;
        if (piSizeRead) *piSizeRead = 0;
        m_ExchangeResult = FW_INPROGRESS;
        m_EventRead.iResetEvent();
    }
    int iResult;
    int iWrite = (pBufferWrite && iSizeToWrite > 0) ? this->iWrite(const_cast<uint8_t*>(pBufferWrite), iSizeToWrite) : 0;
    if (iWrite == 0 || !pBufferWrite)
    {
        if (m_EventRead.iWaitForEvent(iTimeOut) == 0)
        {
            CRecursiveLockGuard data(m_LockDataExchange);
            iResult = m_ExchangeResult;
        }
        else
            iResult = FWERR_TIMEOUT;
    }
    else
        iResult = iWrite;
    {
        CRecursiveLockGuard data(m_LockDataExchange);
        m_pLastRead = nullptr;
        m_piSizeLastRead = nullptr;
        m_iSizeMaxRead = 0;
        m_bTagToWait = false;
        m_ExchangeResult = 0;
    }
    return iResult;
}

int CThreadCom::iExchangeAT(const char* request, const char* tag, char* answer, long max, long* piSize, int iTimeOut)
{
    int iRet = iExchange(reinterpret_cast<const uint8_t*>(request), 0, tag, reinterpret_cast<uint8_t*>(answer), max,
                         piSize, iTimeOut);
    if (iRet != 0) VLOG(3, "request:%s", request ? request : "");
    return iRet;
}

} // namespace Velmor
