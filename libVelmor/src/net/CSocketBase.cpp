#include <libVelmor/CClock.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CObject.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CSerializeBuffer.h>
#include <libVelmor/CSlotCallbackManager.h>
#include <libVelmor/CSocketBase.h>
#include <libVelmor/CSocketCallback.h>
#include <libVelmor/FwErrors.h>
#include <libVelmor/VersionFW.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Velmor
{

CSocketBase::CSocketBase(CObject* pParent, const char* pszLabel)
    : CThreadCom(pParent, pszLabel), m_iSocket(-1), m_iMsgCounter(0), m_iNextPing(lNowMs()),
      m_lPingTimeoutMs(PING_TIMEOUT_MS), m_iCmdToWait(0), m_iZeroReadRetries(10)
{
    memset(&m_ClientAddress, 0, sizeof(m_ClientAddress));
    memset(&m_AddrInfo, 0, sizeof(m_AddrInfo));
}

CSocketBase::~CSocketBase()
{
    RetireOrigin();
    iStop(true, false);
}

int64_t CSocketBase::lNowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long CSocketBase::iLogError(long err)
{
    const char* text;
    switch (err)
    {
    case EBADF: text = "The socket socket is not a valid file descriptor. "; break;
    case ENOTSOCK: text = "File descriptor socket is not a socket. "; break;
    case EADDRNOTAVAIL: text = "The specified address is not available on the remote machine. "; break;
    case EAFNOSUPPORT: text = "The namespace of the addr is not supported by this socket. "; break;
    case EISCONN: text = "The socket socket is already connected. "; break;
    case ETIMEDOUT: text = "The attempt to establish the connection timed out. "; break;
    case ECONNREFUSED: text = "The server has actively refused to establish the connection. "; break;
    case ENETUNREACH: text = "The network of the given addr isn't reachable from this host. "; break;
    case EADDRINUSE: text = "The socket address of the given addr is already in use. "; break;
    case EINPROGRESS:
        text = "The socket socket is non-blocking and the connection could not be \t\t\t\t\t\t\t\t\t\t\t established "
               "immediately. You can determine when the connection is completely \t\t\t\t\t\t\t\t\t\t\t established "
               "with select; . Another connect call on the same socket, before the connection \t\t\t\t\t\t\t\t\t\t\t is "
               "completely established, will fail with EALREADY. ";
        break;
    case EALREADY:
        text = "The socket socket is non-blocking and already has a pending connection in progress (see EINPROGRESS "
               "above). ";
        break;
    default:
        VLOG(4, " : unknown error = %ld", err);
        return err;
    }
    VLOG(4, " : %s", text);
    return err;
}

// ---- closing ----

void CSocketBase::Close()
{
    bool bWasConnected;
    CSocketDescriptorPtr pSocket;
    {
        CRecursiveLockGuard lock(m_SocketLock);
        bWasConnected = m_bConnected.load();
        m_bConnected = false;
        pSocket.swap(m_pSocket);
        m_iSocket = -1;
    }
    // Wakes the reader and any writer blocked on the socket. The number is
    // released by whoever lets go of the descriptor last: here, or at the end
    // of the operation still using it.
    if (pSocket) pSocket->Shutdown();
    pSocket.reset();
    {
        // An exchange waiting for an answer on this connection learns at
        // once that none can come (instead of at its time-out).
        CRecursiveLockGuard data(m_LockDataExchange);
        if (m_ExchangeResult == FW_INPROGRESS)
        {
            m_ExchangeResult = -1;
            m_EventRead.iSetEvent();
        }
    }
    if (bWasConnected) OnDeconnect();
}

void CSocketBase::CloseIfCurrent(const CSocketDescriptorPtr& pSocket)
{
    {
        CRecursiveLockGuard lock(m_SocketLock);
        if (!pSocket || m_pSocket != pSocket) return;
    }
    Close();
}

CSocketDescriptorPtr CSocketBase::pGetSocket()
{
    CRecursiveLockGuard lock(m_SocketLock);
    return m_bConnected ? m_pSocket : CSocketDescriptorPtr();
}

void CSocketBase::AttachSocket(int fd)
{
    CSocketDescriptorPtr pSocket = std::make_shared<CSocketDescriptor>(fd);
    CRecursiveLockGuard lock(m_SocketLock);
    m_pSocket = pSocket;
    m_iSocket = fd;
    m_bConnected = true;
}

bool CSocketBase::bGetConnected()
{
    return m_iSocket.load() >= 0 && m_bConnected.load();
}

// ---- options ----

long CSocketBase::lSetOptionOn(int fd)
{
    if (fd < 0) return -1;
    long r = 0;
    int one = 1;
    int buf = 8192;
    struct linger lg;
    lg.l_onoff = 1;
    lg.l_linger = 5;
    int idle = 20, intvl = 10, cnt = 3;
    r |= setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    r |= setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
    r |= setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
    r |= setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    r |= setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    r |= setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    r |= setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof(intvl));
    r |= setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof(cnt));
    // Small frames go out at once (no wait for the previous frame's
    // acknowledgement), and a peer that stops reading cannot block a writer
    // (and every other writer of the link) for ever.
    r |= setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    struct timeval tv;
    tv.tv_sec = SEND_TIMEOUT_MS / 1000;
    tv.tv_usec = 0;
    r |= setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    return r;
}

long CSocketBase::lSetOption()
{
    CSocketDescriptorPtr pSocket = pGetSocket();
    return pSocket ? lSetOptionOn(pSocket->iGetFd()) : -1;
}

void CSocketBase::iLogOption()
{
    CSocketDescriptorPtr pSocket = pGetSocket();
    if (!pSocket) return;
    int fd = pSocket->iGetFd();
    int v = 0;
    socklen_t len = sizeof(v);
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, &len);
    VLOG(6, "SO_KEEPALIVE = %d", v);
    len = sizeof(v);
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, &len);
    VLOG(6, "SO_RCVBUF = %d", v);
    len = sizeof(v);
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, &len);
    VLOG(6, "SO_SNDBUF = %d", v);
    len = sizeof(v);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &v, &len);
    VLOG(6, "TCP_KEEPIDLE = %d", v);
}

// ---- writing ----

int CSocketBase::iSendFrame(socketFrameHdr_t* pHdr, const uint8_t* pPayload, size_t size)
{
    CRecursiveLockGuard writers(m_RecursiveLock);
    CSocketDescriptorPtr pSocket = pGetSocket();
    if (!pSocket) return -1;
    pHdr->magicNumber = FRAME_MAGIC_NUMBER;
    pHdr->msgCounter = m_iMsgCounter.load();
    struct iovec iov[2];
    iov[0].iov_base = pHdr;
    iov[0].iov_len = FRAME_HEADER_SIZE;
    iov[1].iov_base = const_cast<uint8_t*>(pPayload);
    iov[1].iov_len = pPayload ? size : 0;
    long sent = lSendAll(pSocket, iov, 2);
    if (sent < 0) return -1;
    m_iMsgCounter++;
    return static_cast<int>(sent);
}

long CSocketBase::lSendAll(const CSocketDescriptorPtr& pSocket, struct iovec* pIov, int iovCount)
{
    const int fd = pSocket->iGetFd();
    long sent = 0;
    int iovIndex = 0;
    while (iovIndex < iovCount)
    {
        // Skip the buffers already written.
        if (pIov[iovIndex].iov_len == 0)
        {
            iovIndex++;
            continue;
        }
        struct msghdr msg;
        memset(&msg, 0, sizeof(msg));
        msg.msg_iov = &pIov[iovIndex];
        msg.msg_iovlen = static_cast<size_t>(iovCount - iovIndex);
        // The link may have been closed while this writer waited: the rest of
        // the frame goes nowhere (the descriptor, still held here, is shut).
        if (pSocket->bIsShutDown()) return -1;
        // MSG_NOSIGNAL: a peer that has gone fails the write, it does not end
        // the process.
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0)
        {
            int err = errno;
            if (pSocket->bIsShutDown()) return -1;
            if (err == EINTR || err == EINPROGRESS)
            {
                usleep(10 * 1000);
                continue;
            }
            iLogError(static_cast<long>(err));
            CloseIfCurrent(pSocket);
            return -1;
        }
        sent += n;
        size_t left = static_cast<size_t>(n);
        while (iovIndex < iovCount && left >= pIov[iovIndex].iov_len)
        {
            left -= pIov[iovIndex].iov_len;
            iovIndex++;
        }
        if (iovIndex < iovCount)
        {
            pIov[iovIndex].iov_base = static_cast<uint8_t*>(pIov[iovIndex].iov_base) + left;
            pIov[iovIndex].iov_len -= left;
        }
    }
    // Everything was handed to the socket; a link closed meanwhile may never
    // deliver it.
    return pSocket->bIsShutDown() ? -1 : sent;
}

int CSocketBase::iWrite(uint8_t* pBuffer, long lSize)
{
    if (!pBuffer || lSize < 0) return -1;
    CRecursiveLockGuard writers(m_RecursiveLock);
    CSocketDescriptorPtr pSocket = pGetSocket();
    if (!pSocket) return -1;
    struct iovec iov;
    iov.iov_base = pBuffer;
    iov.iov_len = static_cast<size_t>(lSize);
    long sent = lSendAll(pSocket, &iov, 1);
    m_iMsgCounter++;
    if (sent < 0) return -1;
    return static_cast<int>(sent);
}

int CSocketBase::iWrite(uint16_t command, const uint8_t* pPayload, long size, uint16_t typeITF, uint16_t protocol,
                        uint16_t user1, uint16_t user2)
{
    if (!bGetConnected()) return -1;
    if (size < 0 || size > FRAME_PAYLOAD_MAX)
    {
        // The 16-bit size could not describe it: refused, never sent with a
        // header that lies.
        VLOG(3, "size = %ld; port = %d", size, static_cast<int>(m_iNumPort.load()));
        return -1;
    }
    socketFrameHdr_t hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.size = static_cast<uint32_t>(pPayload ? size : 0);
    hdr.typeITF = typeITF;
    hdr.command = command;
    hdr.error = 0;
    hdr.protocol = protocol;
    hdr.user1 = static_cast<int16_t>(user1);
    hdr.user2 = static_cast<int16_t>(user2);
    int iRet = iSendFrame(&hdr, pPayload, pPayload ? static_cast<size_t>(size) : 0);
    if (iRet < 0) VLOG(3, "size = %ld; port = %d", size, static_cast<int>(m_iNumPort.load()));
    return iRet;
}

int CSocketBase::iWrite(socketFrameHdr_t* pHdr, const uint8_t* pPayload, long size, uint16_t user1, uint16_t user2)
{
    if (!pHdr || !bGetConnected()) return -1;
    if (size < 0 || size > FRAME_PAYLOAD_MAX)
    {
        VLOG(3, "size = %ld; port = %d", size, static_cast<int>(m_iNumPort.load()));
        return -1;
    }
    pHdr->user1 = static_cast<int16_t>(user1);
    pHdr->user2 = static_cast<int16_t>(user2);
    pHdr->size = static_cast<uint32_t>(pPayload ? size : 0);
    int iRet = iSendFrame(pHdr, pPayload, pPayload ? static_cast<size_t>(size) : 0);
    if (iRet < 0) VLOG(3, "size = %ld; port = %d", size, static_cast<int>(m_iNumPort.load()));
    return iRet;
}

int CSocketBase::iWrite(socketFrame_t* pFrame)
{
    if (!pFrame) return -1;
    int iRet = iSendFrame(&pFrame->hdr, pFrame->pGetData(), pFrame->GetDataSize());
    if (iRet < 0) VLOG(3, "size = %d; port = %d", pFrame->GetFrameSize(), static_cast<int>(m_iNumPort.load()));
    return iRet;
}

int CSocketBase::iWriteObject(uint16_t command, CObject* pObject, uint16_t typeITF, uint16_t protocol, uint16_t user1,
                              uint16_t user2)
{
    ustring payload;
    if (pObject)
    {
        CSerialize s(&payload, true, true, true);
        int iRet = pObject->iSerialize(s);
        if (iRet != 0) return iRet;
    }
    return iWrite(command, payload.empty() ? nullptr : payload.data(), static_cast<long>(payload.size()), typeITF,
                  protocol, user1, user2);
}

// ---- exchanges ----

int CSocketBase::iExchangeCmd(uint16_t command, const uint8_t* pPayload, long size, uint16_t commandToWait,
                              uint8_t* pPayloadRet, long sizeMax, long* plUsed, long iTimeOut, bool bCloseOnTimeout)
{
    if (!bGetConnected()) return -1;
    int iResult;
    {
        CRecursiveLockGuard exchange(m_LockExchange);
        {
            CRecursiveLockGuard data(m_LockDataExchange);
            m_iCmdToWait = commandToWait;
            m_pLastRead = pPayloadRet;
            m_iSizeMaxRead = pPayloadRet ? sizeMax : 0;
            m_piSizeLastRead = plUsed;
            if (plUsed) *plUsed = 0;
            m_ExchangeResult = FW_INPROGRESS;
            m_EventRead.iResetEvent();
        }
        iResult = -1;
        if (iWrite(command, pPayload, size, 0, 0, 0, 0) > 0)
        {
            if (m_EventRead.iWaitForEvent(static_cast<int>(iTimeOut)) == 0)
            {
                CRecursiveLockGuard data(m_LockDataExchange);
                iResult = m_ExchangeResult;
            }
            else
                iResult = FWERR_TIMEOUT;
        }
        {
            CRecursiveLockGuard data(m_LockDataExchange);
            m_pLastRead = nullptr;
            m_piSizeLastRead = nullptr;
            m_iSizeMaxRead = 0;
            m_ExchangeResult = 0;
        }
    }
    if (bCloseOnTimeout && iResult != 0) Close();
    return iResult;
}

int CSocketBase::iExchangeCmd(uint16_t command, CObject* pObject, uint16_t commandToWait, CObject* pObjectRet,
                              long* plUsed, long iTimeOut, bool bCloseOnTimeout)
{
    if (!bGetConnected() || !plUsed) return -1;
    ustring payload;
    if (pObject)
    {
        CSerialize s(&payload, true, true, true);
        int iRet = pObject->iSerialize(s);
        if (iRet != 0) return iRet;
    }
    // Any answer the link can receive fits: a record such as a list of
    // configuration keys easily passes the small default.
    std::vector<uint8_t> answer(static_cast<size_t>(std::max<long>(EXCHANGE_ANSWER_MAX, lGetSizeDataMax())));
    int iRet = iExchangeCmd(command, payload.empty() ? nullptr : payload.data(), static_cast<long>(payload.size()),
                            commandToWait, answer.data(), static_cast<long>(answer.size()), plUsed, iTimeOut,
                            bCloseOnTimeout);
    if (iRet == 0 && pObjectRet)
    {
        CSerializeBuffer s(answer.data(), *plUsed, false, true, 1);
        iRet = pObjectRet->iSerialize(s);
        if (iRet != 0) VLOG(3, "%s", "ECHEC");
    }
    return iRet;
}

// ---- reading ----

int CSocketBase::iRead(uint8_t* pBuffer, long lSize, long* plNbrRcv)
{
    if (plNbrRcv) *plNbrRcv = 0;
    CSocketDescriptorPtr pSocket = pGetSocket();
    if (!pSocket || !pBuffer) return -1;
    const int fd = pSocket->iGetFd();
    long got = 0;
    int zeroes = 0;
    while (got < lSize && !pSocket->bIsShutDown())
    {
        ssize_t n = recv(fd, pBuffer + got, static_cast<size_t>(lSize - got), MSG_WAITALL);
        if (n > 0)
        {
            got += n;
            zeroes = 0;
            continue;
        }
        if (n == 0)
        {
            if (errno == ENOTCONN || ++zeroes > m_iZeroReadRetries) break;
            usleep(10 * 1000);
            continue;
        }
        if (errno == EINTR) continue;
        iLogError(static_cast<long>(errno));
        CloseIfCurrent(pSocket);
        if (plNbrRcv) *plNbrRcv = got;
        return -1;
    }
    if (plNbrRcv) *plNbrRcv = got;
    // A peer that closed its end leaves a short read: the link is down.
    if (got < lSize) return -1;
    return static_cast<int>(got);
}

int CSocketBase::iDrain(uint32_t n)
{
    uint8_t scratch[4096];
    while (n > 0)
    {
        long chunk = n > sizeof(scratch) ? static_cast<long>(sizeof(scratch)) : static_cast<long>(n);
        long got = 0;
        if (iRead(scratch, chunk, &got) < 1) return -1;
        n -= static_cast<uint32_t>(got);
    }
    return 0;
}

long CSocketBase::lRead(socketFrame_t* pFrame, long lSizeToRead, long* plNbrRcv)
{
    return lReadFrame(nullptr, pFrame, lSizeToRead, plNbrRcv);
}

long CSocketBase::lReadFrame(std::vector<uint8_t>* pGrow, socketFrame_t* pFrame, long lSizeToRead, long* plNbrRcv)
{
    if (plNbrRcv) *plNbrRcv = 0;
    if (!pFrame || !bGetConnected()) return 0;
    long got = 0;
    int r = iRead(reinterpret_cast<uint8_t*>(&pFrame->hdr), FRAME_HEADER_SIZE, &got);
    if (r < 1) return r;
    if (pFrame->hdr.magicNumber != FRAME_MAGIC_NUMBER)
    {
        VLOG(3, "bad magic number 0x%04x on %s:%ld", pFrame->hdr.magicNumber, m_szConnexionName.c_str(),
             m_iNumPort.load());
        return -1;
    }
    uint32_t size = pFrame->hdr.size;
    if (size == 0) return FRAME_HEADER_SIZE;
    if (size > FRAME_PAYLOAD_MAX)
    {
        // No writer produces such a size: the stream is corrupted.
        VLOG(3, "frame size %u on %s:%ld", size, m_szConnexionName.c_str(), m_iNumPort.load());
        return -1;
    }
    if (static_cast<long>(size) > lSizeToRead)
    {
        // Larger than the receive buffer: the payload is read past and
        // dropped, so the stream stays in step and nothing is written beyond
        // the buffer. A caller waiting for this answer gets a failure.
        VLOG(3, "frame %u of %u bytes exceeds the capacity %ld: dropped", pFrame->hdr.command, size, lSizeToRead);
        uint16_t command = pFrame->hdr.command;
        if (iDrain(size) != 0) return -1;
        CRecursiveLockGuard data(m_LockDataExchange);
        if (m_ExchangeResult == FW_INPROGRESS && command == m_iCmdToWait)
        {
            m_ExchangeResult = -1;
            m_EventRead.iSetEvent();
        }
        return 0;
    }
    if (pGrow)
    {
        // The buffer takes the frame's size (the header is kept).
        pGrow->resize(FRAME_HEADER_SIZE + static_cast<size_t>(size));
        pFrame = reinterpret_cast<socketFrame_t*>(pGrow->data());
    }
    r = iRead(pFrame->pGetData(), static_cast<long>(size), &got);
    if (r < 1) return -1;
    if (plNbrRcv) *plNbrRcv = static_cast<long>(size);
    return static_cast<long>(size);
}

long CSocketBase::lDispatchTrame(uint8_t* pBuffer, long lSizeTotal, long* plUsed)
{
    socketFrame_t* pFrame = reinterpret_cast<socketFrame_t*>(pBuffer);
    long handled = 0;
    uint16_t command = pFrame->hdr.command;
    long len = pFrame->GetDataSize();
    {
        CRecursiveLockGuard data(m_LockDataExchange);
        if (m_ExchangeResult == FW_INPROGRESS && command == m_iCmdToWait)
        {
            if (m_iSizeMaxRead >= len)
            {
                if (len > 0)
                    memcpy(m_pLastRead, pFrame->pGetData(), static_cast<size_t>(len));
                else if (m_pLastRead && m_iSizeMaxRead > 0)
                    m_pLastRead[0] = 0;
                if (m_piSizeLastRead) *m_piSizeLastRead = len;
                m_ExchangeResult = 0;
            }
            else
                m_ExchangeResult = -1;
            m_EventRead.iSetEvent();
            handled = 1;
        }
    }
    if (!handled && m_CallbackMap.iDispatchMessage(command, pFrame) == 0) handled = 1;
    if (plUsed) *plUsed = lSizeTotal;
    return handled;
}

// ---- liveness ----

void CSocketBase::ResetPing()
{
    m_iNextPing = lNowMs() + CClock::lScaleMs(m_lPingTimeoutMs.load());
}

bool CSocketBase::bCheckPing()
{
    if (!bGetConnected() || m_iNextPing.load() == 0) return true;
    if (lNowMs() > m_iNextPing.load())
    {
        Close();
        VLOG(3, "PING not received close connection");
        return false;
    }
    return true;
}

int CSocketBase::iMonitoring()
{
    int iResult = -1;
    if (bIsRunning() && bGetConnected())
        iResult = iWrite(CMD_COMMUN_PING, nullptr, 0, 0, 0, 0, 0) > 0 ? 0 : -1;
    if (!bCheckPing()) iResult = -1;
    if (iResult != 0) VLOG(4, " %s disconnected", m_szConnexionName.c_str());
    return iResult;
}

// ---- thread ----

int CSocketBase::iInitInstance()
{
    if (CThreadCom::iInitInstance() != 0) return 0;
    pAddCallback(CMD_COMMUN_PING, new CSocketCallback<CSocketBase>(this, &CSocketBase::OnCmdPing));
    pAddCallback(CMD_COMMUN_PONG, new CSocketCallback<CSocketBase>(this, &CSocketBase::OnCmdPong));
    pAddCallback(CMD_COMMUN_VERSION, new CSocketCallback<CSocketBase>(this, &CSocketBase::OnCmdVersion));
    pAddCallback(CMD_COMMUN_PID, new CSocketCallback<CSocketBase>(this, &CSocketBase::OnCmdPid));
    pAddCallback(CMD_COMMUN_NAME, new CSocketCallback<CSocketBase>(this, &CSocketBase::OnCmdName));
    pAddCallback(CMD_COMMUN_GET_LOG_CONFIG, new CSocketCallback<CSocketBase>(this, &CSocketBase::OnCmdGetLogConfig));
    pAddCallback(CMD_COMMUN_SET_LOG_CONFIG, new CSocketCallback<CSocketBase>(this, &CSocketBase::OnCmdSetLogConfig));
    return 0;
}

int CSocketBase::iExitInstance()
{
    return CThreadCom::iExitInstance();
}

int CSocketBase::iRunThread()
{
    m_bRun = true;
    if (m_lSizeDataMax <= 0) m_lSizeDataMax = 102400;
    // The receive buffer holds the frame being read, up to the capacity's
    // payload: it takes the size of each frame and, after a large one, gives
    // the memory back (most frames are small; an idle link holds little).
    std::vector<uint8_t> rx;
    rx.reserve(RX_KEPT_MAX);
    rx.resize(FRAME_HEADER_SIZE);
    bool bFirstAttempt = true;
    while (m_bRun)
    {
        if (bGetConnected())
        {
            WaitForDispatcher();
            if (!m_bRun) break;
            long lNbr = 0;
            if (rx.capacity() > RX_KEPT_MAX)
            {
                std::vector<uint8_t>().swap(rx);
                rx.reserve(RX_KEPT_MAX);
            }
            rx.resize(FRAME_HEADER_SIZE);
            long r = lReadFrame(&rx, reinterpret_cast<socketFrame_t*>(rx.data()), m_lSizeDataMax, &lNbr);
            if (r < 0)
            {
                if (m_bRun)
                {
                    Close();
                    bDynWait(DELAY_CONNECT_S);
                }
                bFirstAttempt = true;
                continue;
            }
            if (r == 0) continue;
            long used = 0;
            socketFrame_t* pFrame = reinterpret_cast<socketFrame_t*>(rx.data());
            // A frame whose payload was dropped (larger than the capacity)
            // is dispatched with its header only.
            if (rx.size() < static_cast<size_t>(FRAME_HEADER_SIZE) + pFrame->GetDataSize()) pFrame->SetDataSize(0);
            lDispatchTrame(rx.data(), FRAME_HEADER_SIZE + pFrame->GetDataSize(), &used);
            ResetPing();
        }
        else
        {
            // The first attempt goes at once; failed ones are retried every 5 s.
            if (!bFirstAttempt && !bDynWait(DELAY_RECONNECT_S)) break;
            bFirstAttempt = false;
            if (!m_bRun) break;
            if (iConnect() == 0 && bGetConnected())
            {
                lSetOption();
                // A fresh connection starts with a full ping period.
                ResetPing();
                OnConnect();
            }
        }
    }
    Close();
    return 0;
}

void CSocketBase::WaitForDispatcher()
{
    CSlotCallbackManager* pManager = pGetCallbackManager();
    if (!pManager) return;
    bool bLogged = false;
    const uint64_t iId = iGetObjectId();
    auto fnRoom = [pManager, iId]()
    { return pManager->bAcceptsMoreFrom(iId, LINK_PENDING_EVENTS_MAX, LINK_PENDING_BYTES_MAX); };
    // Sleeps until the dispatcher has taken some of this link's events;
    // looks at the run and connection flags again now and then.
    while (m_bRun && bGetConnected() && !pManager->bWaitForRoom(fnRoom, ROOM_RECHECK_MS))
    {
        if (!bLogged)
        {
            VLOG(4, "%s: the dispatcher holds too many events of this link, reading paused", m_szLabel.c_str());
            bLogged = true;
        }
    }
}

int CSocketBase::iStop(bool bWait, bool bForce)
{
    m_bRun = false;
    StopDynWait();
    Close();
    return CThreadCom::iStop(bWait, bForce);
}

// ---- built-in service handlers ----

int CSocketBase::iAnswer(const socketFrame_t* pRequest, uint16_t command, const void* pPayload, uint16_t size)
{
    std::vector<uint8_t> buf(FRAME_HEADER_SIZE + static_cast<size_t>(size));
    socketFrame_t* pAnswer = reinterpret_cast<socketFrame_t*>(buf.data());
    pAnswer->hdr = pRequest->hdr;
    pAnswer->hdr.command = command;
    pAnswer->hdr.error = 0;
    pAnswer->SetDataSize(0);
    if (pPayload && size) pAnswer->SetData(pPayload, size);
    return iWrite(pAnswer);
}

void CSocketBase::OnCmdPing(socketFrame_t* pFrame)
{
    iAnswer(pFrame, CMD_COMMUN_PONG, pFrame->pGetData(), pFrame->GetDataSize());
    ResetPing();
    iPostMessage(EVT_COM_PING, 0, 0, nullptr, 0, 0);
}

void CSocketBase::OnCmdPong(socketFrame_t*)
{
    ResetPing();
    iPostMessage(EVT_COM_PONG, 0, 0, nullptr, 0, 0);
}

void CSocketBase::OnCmdVersion(socketFrame_t* pFrame)
{
    iAnswer(pFrame, CMD_COMMUN_VERSION, &_VersionFW, sizeof(_VersionFW));
}

void CSocketBase::OnCmdPid(socketFrame_t* pFrame)
{
    uint32_t pid = static_cast<uint32_t>(getpid());
    uint8_t bytes[4] = {static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid >> 16),
                        static_cast<uint8_t>(pid >> 24)};
    iAnswer(pFrame, CMD_COMMUN_PID, bytes, 4);
}

void CSocketBase::OnCmdName(socketFrame_t* pFrame)
{
    size_t n = strnlen(_VersionFW.szAppName, sizeof(_VersionFW.szAppName));
    if (n == sizeof(_VersionFW.szAppName)) n--;
    iAnswer(pFrame, CMD_COMMUN_NAME, _VersionFW.szAppName, static_cast<uint16_t>(n + 1));
}

void CSocketBase::OnCmdSetLogConfig(socketFrame_t* pFrame)
{
    CLogger::GetLogger().SetLogLevel(pFrame->pGetData(), pFrame->GetDataSize());
    iPostMessage(EVT_CONFIG_SAVE, 0, 0, nullptr, 0, 0);
    iAnswer(pFrame, CMD_COMMUN_SET_LOG_CONFIG, nullptr, 0);
}

void CSocketBase::OnCmdGetLogConfig(socketFrame_t* pFrame)
{
    std::string uri;
    pFrame->iGetData(&uri);
    std::string html;
    CLogger::GetLogger().iGetLogConfigHtml(html, uri.c_str());
    if (html.size() + 1 > FRAME_PAYLOAD_MAX)
    {
        // Too large for one frame: an empty answer that says so.
        std::vector<uint8_t> buf(FRAME_HEADER_SIZE);
        socketFrame_t* pAnswer = reinterpret_cast<socketFrame_t*>(buf.data());
        pAnswer->hdr = pFrame->hdr;
        pAnswer->hdr.error = 1;
        pAnswer->SetDataSize(0);
        iWrite(pAnswer);
        return;
    }
    iAnswer(pFrame, CMD_COMMUN_GET_LOG_CONFIG, html.c_str(), static_cast<uint16_t>(html.size() + 1));
}

} // namespace Velmor
