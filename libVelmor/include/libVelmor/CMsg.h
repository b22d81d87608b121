// One event posted to the dispatcher.
#pragma once

#include <cstdint>

namespace Velmor
{

class CObject;

// Event numbers of the framework.
enum eEventVelmor : uint32_t
{
    EVT_PROCESS_STOPPED = 0,
    EVT_COM_CONNECTED = 1,
    EVT_COM_DISCONNECTED = 2,
    EVT_CONFIG_SAVE = 3,
    EVT_DATABASE_SAVE = 4,
    EVT_DATABASE_READ = 5,
    EVT_THREAD_STARTED = 6,
    EVT_COM_PING = 7,
    EVT_COM_PONG = 8,
    CMD_CONFIG_ETH = 100,
};

class CMsg
{
public:
    // With bDoDelete the message owns a copy of the data (the poster may free
    // its buffer at once) and the dispatcher deletes the message after use.
    CMsg(CObject* pOrigin, bool bDoDelete, uint32_t eventID, int32_t iParam1, int32_t iParam2,
         const void* pData, uint32_t iDataSize, int procID);
    virtual ~CMsg();
    CMsg(const CMsg&) = delete;
    CMsg& operator=(const CMsg&) = delete;

    // Decodes the data into an object with the binary serialiser.
    int iReadObject(CObject& object);

    CObject* m_pOrigin;
    uint32_t m_iEventId;
    int32_t m_iParam1;
    int32_t m_iParam2;
    uint32_t m_iPriority;
    bool m_bDoDelete;
    uint32_t m_iDataSize;
    void* m_pData;
};

} // namespace Velmor
