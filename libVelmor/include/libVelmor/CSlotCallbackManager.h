// The process's event dispatcher: one thread that hands every posted message
// to the callbacks registered for its event number, one message at a time.
#pragma once

#include <libVelmor/CEvent.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CThread.h>

#include <list>

namespace Velmor
{

enum
{
    CALLBACK_MANAGER_TIMEOUT = 1000,
};

class CSlotCallbackManager : public CThread
{
public:
    CSlotCallbackManager(CObject* parent, const char* label);
    ~CSlotCallbackManager() override;

    int iPost(CMsg* pMsg);
    int iPost(CObject* pOrigin, uint32_t iEventId, int32_t iParam1, int32_t iParam2, const void* pData,
              uint32_t iDataSize, int procID);
    int iPostMessage(CMsg* pMsg) override { return iPost(pMsg); }
    void RemoveAllMsg();
    size_t iGetQueueSize();

    int iStop(bool bWait, bool bForce) override;
    int iRunThread() override;

private:
    std::list<CMsg*> m_listMsg;
    CEvent m_newMsgEvent;
};

} // namespace Velmor
