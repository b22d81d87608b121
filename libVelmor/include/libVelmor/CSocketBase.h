// A framed TCP link owned by one communication thread: connects, reconnects,
// reads frames and hands each to a waiting caller or to its handler.
//
// Threads: the link's own thread connects, reads and runs the frame handlers
// (which must not wait for an exchange on the same link). Any other thread
// may write frames (serialised by m_RecursiveLock, the writers' lock), run
// one exchange at a time (m_LockExchange), call iMonitoring, Close and iStop.
// Close may come from any thread, a writer or a handler included: it shuts
// the socket down at once, while the descriptor number is released only when
// the last operation using it has ended (CSocketDescriptor); a write that was
// under way on the closed link fails.
// Ownership: the link owns its descriptors and its receive buffer; the frame
// handlers belong to its callback map. Its owner creates and destroys it;
// events it posts (EVT_COM_*) name it as origin (see CMsg, COriginGuard).
#pragma once

#include <libVelmor/CSocketDescriptor.h>
#include <libVelmor/CThreadCom.h>
#include <libVelmor/SocketFrame.h>

#include <atomic>
#include <cstdint>
#include <netdb.h>
#include <sys/socket.h>

struct iovec;

namespace Velmor
{

enum
{
    DELAY_CONNECT_S = 15,
    DELAY_RECONNECT_S = 5,
    PING_TIMEOUT_MS = 40000,
    EXCHANGE_ANSWER_MAX = 2048,
    CONNECT_TIMEOUT_MS = 5000,
    SEND_TIMEOUT_MS = 10000,
    // A link stops reading while the dispatcher holds this many of its
    // events, or this many bytes of their data.
    LINK_PENDING_EVENTS_MAX = 256,
    LINK_PENDING_BYTES_MAX = 256 * 1024,
    // While reading is paused, how often the run and connection flags are
    // looked at again (the dispatcher's progress wakes the link at once).
    ROOM_RECHECK_MS = 100,
    // A receive buffer this large is kept between frames; a larger one (for
    // a large frame) is given back after it.
    RX_KEPT_MAX = 4096,
};

class CObject;

class CSocketBase : public CThreadCom
{
public:
    CSocketBase(CObject* pParent, const char* pszLabel);
    ~CSocketBase() override;

    virtual void Close();
    using CThread::iLogError;
    virtual long iLogError(long err);
    virtual int iWrite(socketFrameHdr_t* pHdr, const uint8_t* pPayload, long size, uint16_t user1, uint16_t user2);
    virtual int iWrite(uint16_t command, const uint8_t* pPayload, long size, uint16_t typeITF, uint16_t protocol,
                       uint16_t user1, uint16_t user2);
    virtual int iWriteObject(uint16_t command, CObject* pObject, uint16_t typeITF, uint16_t protocol, uint16_t user1,
                             uint16_t user2);
    virtual int iExchangeCmd(uint16_t command, CObject* pObject, uint16_t commandToWait, CObject* pObjectRet,
                             long* plUsed, long iTimeOut, bool bCloseOnTimeout);
    int iExchangeCmd(uint16_t command, const uint8_t* pPayload, long size, uint16_t commandToWait,
                     uint8_t* pPayloadRet, long sizeMax, long* plUsed, long iTimeOut, bool bCloseOnTimeout);
    virtual long lSetOption();
    virtual int iWrite(socketFrame_t* pFrame);
    virtual long lRead(socketFrame_t* pFrame, long lSizeToRead, long* plNbrRcv);
    // lRead into a buffer that takes the size of the frame read (pGrow, when
    // given, holds pFrame and is resized to header + payload).
    long lReadFrame(std::vector<uint8_t>* pGrow, socketFrame_t* pFrame, long lSizeToRead, long* plNbrRcv);
    virtual void iLogOption();

    int iStop(bool bWait, bool bForce) override;
    int iMonitoring() override;
    int iRunThread() override;
    int iInitInstance() override;
    int iExitInstance() override;
    bool bGetConnected() override;
    int iWrite(uint8_t* pBuffer, long lSize) override;
    int iRead(uint8_t* pBuffer, long lSize, long* plNbrRcv) override;
    long lDispatchTrame(uint8_t* pBuffer, long lSizeTotal, long* plUsed) override;

    // Deadline for the next frame from the peer: now + the ping time-out.
    void ResetPing();
    bool bCheckPing();
    // The ping time-out (40 s by default, before time scaling).
    void SetPingTimeoutMs(long lMs) { m_lPingTimeoutMs = lMs; }
    uint16_t iGetMsgCounter() const { return m_iMsgCounter.load(); }

protected:
    // Built-in service handlers.
    void OnCmdPing(socketFrame_t* pFrame);
    void OnCmdPong(socketFrame_t* pFrame);
    void OnCmdVersion(socketFrame_t* pFrame);
    void OnCmdPid(socketFrame_t* pFrame);
    void OnCmdName(socketFrame_t* pFrame);
    void OnCmdSetLogConfig(socketFrame_t* pFrame);
    void OnCmdGetLogConfig(socketFrame_t* pFrame);
    // Sends the received frame's header back with a new payload.
    int iAnswer(const socketFrame_t* pRequest, uint16_t command, const void* pPayload, uint16_t size);

    // Header and payload in one write, so that no frame waits for the peer's
    // acknowledgement of the previous one. Returns the bytes written or -1.
    int iSendFrame(socketFrameHdr_t* pHdr, const uint8_t* pPayload, size_t size);
    // Writes every byte of the iovCount buffers on the descriptor (caller
    // holds the writers' lock), resuming after partial writes and EINTR.
    // Returns the bytes written, or -1 when the link was closed meanwhile or
    // after logging an error and closing the link.
    long lSendAll(const CSocketDescriptorPtr& pSocket, struct iovec* pIov, int iovCount);
    // The connection's descriptor while connected, else null. The caller
    // keeps the number allocated for as long as it holds the reference.
    CSocketDescriptorPtr pGetSocket();
    // Makes fd the connection's descriptor and marks the link connected.
    void AttachSocket(int fd);
    // Closes the link when pSocket is still its descriptor (an error on a
    // descriptor that was replaced meanwhile concerns nobody any more).
    void CloseIfCurrent(const CSocketDescriptorPtr& pSocket);
    long lSetOptionOn(int fd);
    // Reads and drops n bytes (a frame larger than the receive capacity).
    int iDrain(uint32_t n);
    // Waits, before the next frame is read, while the dispatcher holds too
    // many of this link's events: a peer cannot queue without bound.
    void WaitForDispatcher();
    static int64_t lNowMs();

    // Number of the connection's descriptor, -1 when closed (for reports;
    // I/O goes through m_pSocket).
    std::atomic<int> m_iSocket;
    struct sockaddr_storage m_ClientAddress;
    struct addrinfo m_AddrInfo;
    std::atomic<uint16_t> m_iMsgCounter;
    std::atomic<int64_t> m_iNextPing;
    std::atomic<long> m_lPingTimeoutMs;
    // Guards m_pSocket, m_iSocket and the connection flag (never held
    // during I/O).
    CRecursiveLock m_SocketLock;
    CSocketDescriptorPtr m_pSocket;
    uint16_t m_iCmdToWait;
    // Empty receives retried (10 ms apart) before the peer counts as gone.
    int m_iZeroReadRetries;
};

} // namespace Velmor
