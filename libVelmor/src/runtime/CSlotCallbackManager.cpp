#include <libVelmor/CLiveRegistry.h>
#include <libVelmor/CSlotCallbackManager.h>

#include <libVelmor/CClock.h>

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <exception>

namespace Velmor
{

CSlotCallbackManager::CSlotCallbackManager(CObject* parent, const char* label)
    : CThread(parent, label),
      m_setCoalesced({EVT_COM_PING, EVT_COM_PONG, EVT_CONFIG_SAVE, EVT_DATABASE_SAVE}), m_iCoalesced(0)
{
    pthread_mutex_init(&m_RoomMutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_RoomCond, &attr);
    pthread_condattr_destroy(&attr);
}

CSlotCallbackManager::~CSlotCallbackManager()
{
    RetireOrigin();
    RemoveAllMsg();
    pthread_cond_destroy(&m_RoomCond);
    pthread_mutex_destroy(&m_RoomMutex);
}

void CSlotCallbackManager::NotifyRoom()
{
    pthread_mutex_lock(&m_RoomMutex);
    pthread_cond_broadcast(&m_RoomCond);
    pthread_mutex_unlock(&m_RoomMutex);
}

namespace
{
void UnlockRoomMutex(void* pMutex)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(pMutex));
}
} // namespace

bool CSlotCallbackManager::bWaitForRoom(const std::function<bool()>& fnRoom, long lMaxWaitMs)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += lMaxWaitMs / 1000;
    deadline.tv_nsec += (lMaxWaitMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    bool bRoom = false;
    pthread_mutex_lock(&m_RoomMutex);
    // A cancelled wait (a forced stop) leaves the mutex free.
    pthread_cleanup_push(UnlockRoomMutex, &m_RoomMutex);
    // The dispatcher takes the mutex after each removal before it wakes the
    // waiters: a removal between this look and the wait is not missed.
    while (!(bRoom = fnRoom()))
        if (pthread_cond_timedwait(&m_RoomCond, &m_RoomMutex, &deadline) == ETIMEDOUT) break;
    pthread_cleanup_pop(1);
    return bRoom;
}

void CSlotCallbackManager::WakeDynWait()
{
    CThread::WakeDynWait();
    m_newMsgEvent.iSetEvent();
}

void CSlotCallbackManager::SetCoalesced(uint32_t iEventId, bool bCoalesced)
{
    CRecursiveLockGuard lock(m_RecursiveLock);
    if (bCoalesced)
        m_setCoalesced.insert(iEventId);
    else
        m_setCoalesced.erase(iEventId);
}

bool CSlotCallbackManager::bCoalesces(const CMsg* pMsg) const
{
    return pMsg->m_bDoDelete && !pMsg->m_pData && m_setCoalesced.count(pMsg->m_iEventId) != 0;
}

void CSlotCallbackManager::Account(const CMsg* pMsg, bool bAdd)
{
    if (pMsg->m_iOriginId == 0) return;
    size_t bytes = pMsg->m_pData ? pMsg->m_iDataSize : 0;
    if (bAdd)
    {
        Pending& p = m_mapPending[pMsg->m_iOriginId];
        p.iCount++;
        p.iBytes += bytes;
        return;
    }
    auto it = m_mapPending.find(pMsg->m_iOriginId);
    if (it == m_mapPending.end()) return;
    it->second.iCount--;
    it->second.iBytes -= bytes;
    if (it->second.iCount == 0) m_mapPending.erase(it);
}

bool CSlotCallbackManager::bEnqueue(CMsg* pMsg)
{
    if (bCoalesces(pMsg))
    {
        // One of these from the same origin still waits: it stands for
        // this one too.
        if (!m_setWaiting.insert(std::make_pair(pMsg->m_iEventId, pMsg->m_iOriginId)).second)
        {
            m_iCoalesced++;
            delete pMsg;
            return false;
        }
    }
    Account(pMsg, true);
    if (pMsg->m_iPriority != 0)
        m_listMsg.push_front(pMsg);
    else
        m_listMsg.push_back(pMsg);
    return true;
}

int CSlotCallbackManager::iPost(CMsg* pMsg)
{
    if (!pMsg) return -1;
    {
        CRecursiveLockGuard lock(m_RecursiveLock);
        if (!bEnqueue(pMsg)) return 0;
    }
    int iRet = m_newMsgEvent.iSetEvent();
    if (iRet < 0) VLOG(3, " %s", CLogger::strerrorT(errno).c_str());
    return iRet;
}

namespace
{
int64_t iMonotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
} // namespace

int CSlotCallbackManager::iPostDelayed(CMsg* pMsg, long lDelayMs)
{
    if (!pMsg) return -1;
    if (lDelayMs <= 0) return iPost(pMsg);
    int64_t iDue = iMonotonicMs() + CClock::lScaleMs(lDelayMs);
    {
        CRecursiveLockGuard lock(m_RecursiveLock);
        m_mapDelayed.emplace(iDue, pMsg);
    }
    // The dispatcher takes the new deadline into its wait.
    return m_newMsgEvent.iSetEvent();
}

int64_t CSlotCallbackManager::iQueueDueMessages()
{
    int64_t iNow = iMonotonicMs();
    while (!m_mapDelayed.empty() && m_mapDelayed.begin()->first <= iNow)
    {
        CMsg* pMsg = m_mapDelayed.begin()->second;
        m_mapDelayed.erase(m_mapDelayed.begin());
        bEnqueue(pMsg);
    }
    return m_mapDelayed.empty() ? -1 : m_mapDelayed.begin()->first;
}

size_t CSlotCallbackManager::iGetDelayedCount()
{
    CRecursiveLockGuard lock(m_RecursiveLock);
    return m_mapDelayed.size();
}

int CSlotCallbackManager::iPost(CObject* pOrigin, uint32_t iEventId, int32_t iParam1, int32_t iParam2,
                                const void* pData, uint32_t iDataSize, int procID)
{
    CMsg* pMsg = new CMsg(pOrigin, true, iEventId, iParam1, iParam2, pData, iDataSize, procID);
    return iPostMessage(pMsg);
}

void CSlotCallbackManager::RemoveAllMsg()
{
    {
        CRecursiveLockGuard lock(m_RecursiveLock);
        // The message being dispatched stays: the dispatcher releases it.
        std::list<CMsg*> kept;
        for (CMsg* pMsg : m_listMsg)
        {
            if (pMsg && pMsg == m_pDispatching)
                kept.push_back(pMsg);
            else if (pMsg && pMsg->m_bDoDelete)
                delete pMsg;
        }
        m_listMsg.swap(kept);
        for (auto& due : m_mapDelayed)
            if (due.second && due.second->m_bDoDelete) delete due.second;
        m_mapDelayed.clear();
        m_setWaiting.clear();
        m_mapPending.clear();
        for (CMsg* pMsg : m_listMsg) Account(pMsg, true);
    }
    NotifyRoom();
}

size_t CSlotCallbackManager::iGetQueueSize()
{
    CRecursiveLockGuard lock(m_RecursiveLock);
    return m_listMsg.size();
}

bool CSlotCallbackManager::bAcceptsMoreFrom(uint64_t iOriginId, size_t iMaxEvents, size_t iMaxBytes)
{
    CRecursiveLockGuard lock(m_RecursiveLock);
    auto it = m_mapPending.find(iOriginId);
    return it == m_mapPending.end() || (it->second.iCount < iMaxEvents && it->second.iBytes < iMaxBytes);
}

int CSlotCallbackManager::iStop(bool bWait, bool bForce)
{
    m_bRun = false;
    m_newMsgEvent.iSetEvent();
    return CThread::iStop(bWait, bForce);
}

int CSlotCallbackManager::iRunThread()
{
    m_bRun = true;
    int iResult = 0;
    while (m_bRun)
    {
        // No time-out but the next delayed message's: a stop posts the event
        // too, so an idle dispatcher sleeps until there is something to do.
        int64_t iNextDue = -1;
        bool bEmpty = true;
        {
            CRecursiveLockGuard lock(m_RecursiveLock);
            iNextDue = iQueueDueMessages();
            bEmpty = m_listMsg.empty();
        }
        if (bEmpty)
        {
            if (iNextDue < 0)
                m_newMsgEvent.iWaitForEvent(-1);
            else
            {
                struct timespec deadline;
                deadline.tv_sec = static_cast<time_t>(iNextDue / 1000);
                deadline.tv_nsec = static_cast<long>(iNextDue % 1000) * 1000000L;
                m_newMsgEvent.iWaitUntil(deadline);
            }
            continue;
        }
        {
            CMsg* pMsg = nullptr;
            {
                CRecursiveLockGuard lock(m_RecursiveLock);
                if (m_listMsg.empty()) continue;
                pMsg = m_listMsg.front();
                m_pDispatching = pMsg;
                // From now on an equal event is queued again: this one is
                // being handled and may miss what happens meanwhile.
                if (pMsg && bCoalesces(pMsg)) m_setWaiting.erase(std::make_pair(pMsg->m_iEventId, pMsg->m_iOriginId));
            }
            if (pMsg)
            {
                // A handler never receives the address of an origin that has
                // gone (see COriginGuard for one that goes meanwhile).
                if (pMsg->m_pOrigin && !CLiveRegistry::bIsLive(pMsg->m_pOrigin, pMsg->m_iOriginId))
                    pMsg->m_pOrigin = nullptr;
                try
                {
                    iResult = m_CallbackMap.iDispatchMessage(pMsg->m_iEventId, pMsg);
                }
                catch (const std::exception& e)
                {
                    fprintf(stderr, "%s\n", e.what());
                }
            }
            bool bFound = false;
            {
                CRecursiveLockGuard lock(m_RecursiveLock);
                m_pDispatching = nullptr;
                // A priority message may have been put in front meanwhile.
                for (auto it = m_listMsg.begin(); it != m_listMsg.end(); ++it)
                {
                    if (*it == pMsg)
                    {
                        m_listMsg.erase(it);
                        if (pMsg) Account(pMsg, false);
                        bFound = true;
                        break;
                    }
                }
            }
            if (bFound && pMsg && pMsg->m_bDoDelete) delete pMsg;
            if (bFound) NotifyRoom();
        }
    }
    m_bRun = false;
    return iResult;
}

} // namespace Velmor
