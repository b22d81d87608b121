// The process's event dispatcher: one thread that hands every posted message
// to the callbacks registered for its event number, one message at a time.
//
// Threads: any thread may post and add or remove callbacks; the handlers run
// on the dispatcher's own thread only, one at a time, in arrival order
// (priority messages first). A handler must not block the dispatcher for
// long: every other event waits meanwhile.
// Ownership: a message handed over with m_bDoDelete belongs to the
// dispatcher from iPost on (deleted after dispatch, or at once when it is
// coalesced); a message without it stays its poster's. Callbacks belong to
// the dispatcher's callback map.
//
// Bounds: what a peer can make the program queue is limited. Liveness and
// save requests that carry no data (EVT_COM_PING, EVT_COM_PONG,
// EVT_CONFIG_SAVE, EVT_DATABASE_SAVE, and any number given to SetCoalesced)
// are coalesced: while one from the same origin waits, another is dropped
// (it would be handled exactly like the waiting one) and counted. Events
// that carry data are never dropped; a link instead stops reading its peer
// while the dispatcher holds too many of its events (bAcceptsMoreFrom).
#pragma once

#include <libVelmor/CEvent.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CThread.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <utility>

namespace Velmor
{

class CSlotCallbackManager : public CThread
{
public:
    CSlotCallbackManager(CObject* parent, const char* label);
    ~CSlotCallbackManager() override;

    int iPost(CMsg* pMsg);
    int iPost(CObject* pOrigin, uint32_t iEventId, int32_t iParam1, int32_t iParam2, const void* pData,
              uint32_t iDataSize, int procID);
    int iPostMessage(CMsg* pMsg) override { return iPost(pMsg); }
    // Queues the message lDelayMs milliseconds (scaled) from now: a timer
    // without a thread of its own, for work that must wait a while without
    // holding up the dispatcher (messages due at the same time keep their
    // order). Until it is due the message is not in the queue (not counted by
    // iGetQueueSize); RemoveAllMsg drops it too.
    int iPostDelayed(CMsg* pMsg, long lDelayMs);
    size_t iGetDelayedCount();
    void RemoveAllMsg();
    size_t iGetQueueSize();

    // Events of this number without data are coalesced per origin (see above).
    void SetCoalesced(uint32_t iEventId, bool bCoalesced);
    // Messages dropped because an equal one was waiting.
    uint64_t iGetCoalescedCount() const { return m_iCoalesced.load(); }
    // False while the queue holds iMaxEvents messages of the origin, or
    // iMaxBytes bytes of their data.
    bool bAcceptsMoreFrom(uint64_t iOriginId, size_t iMaxEvents, size_t iMaxBytes);
    // Waits until fnRoom() is true (looked at again each time the queue
    // loses a message) or lMaxWaitMs milliseconds (not scaled) have passed;
    // returns fnRoom(). fnRoom may call bAcceptsMoreFrom and iGetQueueSize.
    // For posters that must not run ahead of the dispatcher: they sleep
    // instead of polling.
    bool bWaitForRoom(const std::function<bool()>& fnRoom, long lMaxWaitMs);
    // Also wakes the dispatcher's wait for messages.
    void WakeDynWait() override;

    int iStop(bool bWait, bool bForce) override;
    int iRunThread() override;

private:
    struct Pending
    {
        size_t iCount = 0;
        size_t iBytes = 0;
    };
    // Under m_RecursiveLock.
    void Account(const CMsg* pMsg, bool bAdd);
    // Under m_RecursiveLock: queues the message (false when it was coalesced
    // and deleted).
    bool bEnqueue(CMsg* pMsg);
    // Under m_RecursiveLock: queues the delayed messages that are due;
    // returns the monotonic millisecond of the next one, -1 when none.
    int64_t iQueueDueMessages();
    // Tells the posters waiting in bWaitForRoom that the queue shrank.
    void NotifyRoom();
    bool bCoalesces(const CMsg* pMsg) const;

    std::list<CMsg*> m_listMsg;
    // Delayed messages by the monotonic millisecond they are due (under
    // m_RecursiveLock).
    std::multimap<int64_t, CMsg*> m_mapDelayed;
    CEvent m_newMsgEvent;
    // Under m_RecursiveLock: the coalesced events waiting (event, origin id),
    // and the messages and data bytes queued per origin id.
    std::set<uint32_t> m_setCoalesced;
    std::set<std::pair<uint32_t, uint64_t>> m_setWaiting;
    std::map<uint64_t, Pending> m_mapPending;
    // The message being dispatched (under m_RecursiveLock).
    CMsg* m_pDispatching = nullptr;
    std::atomic<uint64_t> m_iCoalesced;
    // The posters' wait for room (monotonic clock); never held together
    // with m_RecursiveLock by the dispatcher.
    pthread_mutex_t m_RoomMutex;
    pthread_cond_t m_RoomCond;
};

} // namespace Velmor
