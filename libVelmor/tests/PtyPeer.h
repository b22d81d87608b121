// A serial peer for tests: a pseudo-terminal whose slave side stands for a
// device (reached through a symbolic link that a test can remove and put back,
// as a USB adapter is unplugged and plugged in again) and whose master side
// is the far end of the line. Also a recorder of posted messages.
#pragma once

#include "TestUtils.h"

#include <libVelmor/CMsg.h>
#include <libVelmor/CObject.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/CSlotCallbackManager.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace VelmorTest
{

class PtyPeer
{
public:
    // The device link is created at linkPath (pointing at the slave).
    explicit PtyPeer(const std::string& linkPath) : m_szLink(linkPath)
    {
        char name[128] = "";
        if (openpty(&m_iMaster, &m_iSlave, name, nullptr, nullptr) != 0) return;
        m_szSlave = name;
        // Until the device's user sets the line up, nothing is echoed back.
        struct termios tio;
        if (tcgetattr(m_iSlave, &tio) == 0)
        {
            cfmakeraw(&tio);
            tcsetattr(m_iSlave, TCSANOW, &tio);
        }
        fcntl(m_iMaster, F_SETFL, fcntl(m_iMaster, F_GETFL) | O_NONBLOCK);
        Plug();
    }
    ~PtyPeer()
    {
        Unplug();
        if (m_iMaster >= 0) close(m_iMaster);
        if (m_iSlave >= 0) close(m_iSlave);
    }
    bool bOk() const { return m_iMaster >= 0 && !m_szSlave.empty(); }
    const std::string& LinkPath() const { return m_szLink; }
    // The device path disappears / comes back.
    void Unplug() { unlink(m_szLink.c_str()); }
    bool Plug() { return symlink(m_szSlave.c_str(), m_szLink.c_str()) == 0; }

    // Writes every byte to the line (the far end), within 5 s (Deadline.h).
    bool Write(const std::string& bytes)
    {
        size_t done = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iDeadlineMs(5000));
        while (done < bytes.size() && std::chrono::steady_clock::now() < end)
        {
            ssize_t n = write(m_iMaster, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else
            {
                struct pollfd p = {m_iMaster, POLLOUT, 0};
                poll(&p, 1, 10);
            }
        }
        return done == bytes.size();
    }
    // What the device's user wrote, gathered until `count` bytes or the time-out.
    std::string Read(size_t count, int timeoutMs = 3000)
    {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iDeadlineMs(timeoutMs));
        while (out.size() < count && std::chrono::steady_clock::now() < end)
        {
            struct pollfd p = {m_iMaster, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[256];
            ssize_t n = read(m_iMaster, buf, sizeof(buf));
            if (n > 0) out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // The line settings as the device's user left them.
    struct termios Settings() const
    {
        struct termios tio = {};
        tcgetattr(m_iSlave, &tio);
        return tio;
    }

private:
    std::string m_szLink;
    std::string m_szSlave;
    int m_iMaster = -1;
    int m_iSlave = -1;
};

// Installs a dispatcher for the test's life and records the messages of the
// events it is told to watch.
class MessageRecorder : public Velmor::CObject
{
public:
    struct Entry
    {
        uint32_t event;
        int32_t param1;
        std::vector<uint8_t> data;
        std::chrono::steady_clock::time_point when;
    };

    MessageRecorder() : CObject(nullptr, "recorder")
    {
        m_pDispatcher = new Velmor::CSlotCallbackManager(nullptr, "CCallbackManager");
        Velmor::CObject::SetEventManager(m_pDispatcher, nullptr);
        m_bStarted = m_pDispatcher->iCreateThread(true, 5000) == 0;
    }
    ~MessageRecorder() override
    {
        m_pDispatcher->iStop(true, false);
        Velmor::CObject::SetEventManager(nullptr, nullptr);
        delete m_pDispatcher;
    }
    bool bStarted() const { return m_bStarted; }
    void Watch(uint32_t event)
    {
        m_pDispatcher->pAddCallback(event,
                                    new Velmor::CSlotCallback<MessageRecorder>(this, &MessageRecorder::On));
    }
    std::vector<Entry> Entries(uint32_t event)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<Entry> out;
        for (const Entry& e : m_Entries)
            if (e.event == event) out.push_back(e);
        return out;
    }
    size_t Count(uint32_t event) { return Entries(event).size(); }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.clear();
    }

private:
    void On(Velmor::CMsg* pMsg)
    {
        Entry e{pMsg->m_iEventId, pMsg->m_iParam1, {}, std::chrono::steady_clock::now()};
        if (pMsg->m_pData && pMsg->m_iDataSize)
        {
            const uint8_t* p = static_cast<const uint8_t*>(pMsg->m_pData);
            e.data.assign(p, p + pMsg->m_iDataSize);
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.push_back(e);
    }

    Velmor::CSlotCallbackManager* m_pDispatcher = nullptr;
    bool m_bStarted = false;
    std::mutex m_Mutex;
    std::vector<Entry> m_Entries;
};

} // namespace VelmorTest
