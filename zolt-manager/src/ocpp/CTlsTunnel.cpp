#include "ocpp/CTlsTunnel.h"

#include <libVelmor/CClock.h>
#include <libVelmor/CLogger.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The Host header civetweb writes for the relay's address.
const char* const LOOPBACK = "127.0.0.1";

// Uses the steady clock, so deadlines built on it do not move when the system time is set.
long lNowMs()
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
}

// Keeps the other flags; when F_GETFL fails, the descriptor is left as it was.
void SetNonBlocking(int fd)
{
    int iFlags = fcntl(fd, F_GETFL, 0);
    if (iFlags >= 0) fcntl(fd, F_SETFL, iFlags | O_NONBLOCK);
}

// Small writes leave at once instead of waiting for the peer's acknowledgement; a failure here is
// ignored.
void SetNoDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// Waits for the events on fd until the deadline (or the stop flag): true
// when they came.
bool bWaitFd(int fd, short events, long lDeadlineMs, const std::atomic<bool>& bStop)
{
    // Polls in slices of at most 500 ms, so a stop set by Close is seen within half a second.
    // EINTR only restarts the slice. POLLERR or POLLHUP also make n positive, so the caller's next
    // call reports the real failure. Example: a deadline 10000 ms ahead takes at most 20 slices.
    for (;;)
    {
        long lLeft = lDeadlineMs - lNowMs();
        if (lLeft <= 0 || bStop) return false;
        pollfd p = {fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(std::min(lLeft, 500L)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

std::string szSslError()
{
    // Takes the oldest entry of the thread's error queue, which is why callers clear the queue
    // before each TLS call.
    unsigned long e = ERR_get_error();
    if (e == 0) return "no detail";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof(buf));
    return buf;
}

// What a non-blocking TLS call that did not complete waits for: POLLIN or
// POLLOUT, 0 when the session failed or ended.
short iTlsWants(SSL* pSsl, int r)
{
    // SSL_get_error must see the return value of the call just made. Every result other than
    // WANT_READ or WANT_WRITE (close notify, syscall or protocol error) ends the caller's loop.
    switch (SSL_get_error(pSsl, r))
    {
    case SSL_ERROR_WANT_READ:
        return POLLIN;
    case SSL_ERROR_WANT_WRITE:
        return POLLOUT;
    default:
        return 0;
    }
}

bool bIsIpAddress(const std::string& szHost)
{
    // in6_addr holds either family's result; the parsed address itself is discarded.
    in6_addr addr;
    return inet_pton(AF_INET, szHost.c_str(), &addr) == 1 || inet_pton(AF_INET6, szHost.c_str(), &addr) == 1;
}

// True when a socket of this process is bound to 127.0.0.1:iPort: the
// other end of a loopback connection that reached the relay is ours.
bool bOwnLoopbackSocket(int iPort)
{
    DIR* d = opendir("/proc/self/fd");
    if (!d) return false;
    bool bFound = false;
    while (struct dirent* e = readdir(d))
    {
        char* end = nullptr;
        long fd = strtol(e->d_name, &end, 10);
        if (*end || fd < 0 || fd == dirfd(d)) continue;
        sockaddr_in addr;
        socklen_t len = sizeof(addr);
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            addr.sin_family != AF_INET)
            continue;
        if (ntohs(addr.sin_port) == iPort && addr.sin_addr.s_addr == htonl(INADDR_LOOPBACK))
        {
            bFound = true;
            break;
        }
    }
    closedir(d);
    return bFound;
}

} // namespace

// Every descriptor starts at -1 and both pointers at null, the values Close tests, so Close on an
// object never opened releases nothing.
CTlsTunnel::CTlsTunnel()
    : m_pCtx(nullptr), m_pSsl(nullptr), m_fdTls(-1), m_fdListen(-1), m_fdLocal(-1), m_bStop(false)
{
}

CTlsTunnel::~CTlsTunnel()
{
    Close();
}

std::string CTlsTunnel::szBareHost(const std::string& szHost)
{
    // Only a host bracketed at both ends loses the brackets: "[::1]" gives "::1", while "[::1" is
    // returned unchanged.
    if (szHost.size() >= 2 && szHost.front() == '[' && szHost.back() == ']')
        return szHost.substr(1, szHost.size() - 2);
    return szHost;
}

bool CTlsTunnel::bRewriteHost(std::string& szHead, const std::string& szHost)
{
    const std::string szFrom = std::string("\r\nHost: ") + LOOPBACK + "\r\n";
    size_t lPos = szHead.find(szFrom);
    if (lPos == std::string::npos) return false;
    szHead.replace(lPos, szFrom.size(), "\r\nHost: " + szHost + "\r\n");
    return true;
}

int CTlsTunnel::iOpen(const std::string& szHost, int iPort, const std::string& szCaFile, int& iLocalPort,
                      std::string& szError)
{
    // Any earlier session and relay are ended first. The stop flag is cleared afterwards because
    // Close leaves it set.
    Close();
    m_bStop = false;
    // The host is later written verbatim into the Host line, so spaces, CR, LF and other control
    // bytes are refused before anything connects. Bytes from 0x80 up pass, since the test runs on
    // unsigned char.
    for (unsigned char c : szHost)
        if (c <= ' ' || c == 0x7f)
        {
            szError = "host holds a blank or a control character";
            return -1;
        }
    m_szHost = szHost;
    const std::string szBare = szBareHost(szHost);
    // Resolution and verification use the bare host, while m_szHost keeps the brackets for the
    // Host line. On either failure szError already holds the reason, and Close releases whatever
    // was made.
    if (iConnectTcp(szBare, iPort, szError) != 0 || iHandshake(szBare, szCaFile, szError) != 0)
    {
        Close();
        return -1;
    }
    // addr is zeroed, so port 0 lets the kernel pick a free port, which getsockname reads back
    // into addr. The backlog of 1 matches the single connection the relay accepts.
    m_fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (m_fdListen < 0 || bind(m_fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_fdListen, 1) != 0 || getsockname(m_fdListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        szError = std::string("loopback relay not opened: ") + strerror(errno);
        Close();
        return -1;
    }
    iLocalPort = ntohs(addr.sin_port);
    // The thread starts only after a verified handshake, so no byte from civetweb can reach the
    // central system before the certificate has passed.
    m_Thread = std::thread(&CTlsTunnel::Relay, this);
    return 0;
}

int CTlsTunnel::iConnectTcp(const std::string& szHost, int iPort, std::string& szError)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    // With AF_UNSPEC both IPv4 and IPv6 results come back; they are tried in the resolver's order.
    int iGai = getaddrinfo(szHost.c_str(), std::to_string(iPort).c_str(), &hints, &pList);
    if (iGai != 0)
    {
        szError = "host not found: " + std::string(gai_strerror(iGai));
        return -1;
    }
    // One scaled deadline covers every address, so a slow first address uses up time the next ones
    // would have had.
    const long lDeadline = lNowMs() + Velmor::CClock::lScaleMs(CONNECT_TIMEOUT_MS);
    szError = "connection failed";
    // The loop ends at the first connected socket, because m_fdTls then becomes non-negative.
    for (addrinfo* p = pList; p && m_fdTls < 0; p = p->ai_next)
    {
        int fd = socket(p->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        int iErr = 0;
        // A non-blocking connect normally returns EINPROGRESS. Once the socket is writable,
        // SO_ERROR holds the outcome, and 0 means connected. A wait ended by the deadline or by
        // the stop flag counts as ETIMEDOUT.
        if (connect(fd, p->ai_addr, p->ai_addrlen) != 0)
        {
            iErr = errno;
            if (iErr == EINPROGRESS && bWaitFd(fd, POLLOUT, lDeadline, m_bStop))
            {
                socklen_t len = sizeof(iErr);
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &iErr, &len) != 0) iErr = errno;
            }
            else if (iErr == EINPROGRESS)
                iErr = ETIMEDOUT;
        }
        if (iErr == 0)
        {
            SetNoDelay(fd);
            m_fdTls = fd;
        }
        else
        {
            // szError keeps only the last address's failure.
            szError = std::string("connection failed: ") + strerror(iErr);
            close(fd);
        }
    }
    freeaddrinfo(pList);
    return m_fdTls >= 0 ? 0 : -1;
}

int CTlsTunnel::iHandshake(const std::string& szHost, const std::string& szCaFile, std::string& szError)
{
    // Stale entries are cleared so that szSslError reports this call's cause.
    ERR_clear_error();
    m_pCtx = SSL_CTX_new(TLS_client_method());
    if (!m_pCtx)
    {
        szError = "TLS context not made: " + szSslError();
        return -1;
    }
    // Only the given CA file is trusted here; no default verify paths are set, and a missing or
    // unreadable file fails at this step.
    if (SSL_CTX_load_verify_locations(m_pCtx, szCaFile.c_str(), nullptr) != 1)
    {
        szError = "CA file not usable: " + szSslError();
        return -1;
    }
    // With SSL_VERIFY_PEER and no callback, a chain or name mismatch makes SSL_connect fail, and
    // the verify result read below says why.
    SSL_CTX_set_verify(m_pCtx, SSL_VERIFY_PEER, nullptr);
    m_pSsl = SSL_new(m_pCtx);
    if (!m_pSsl)
    {
        szError = "TLS session not made: " + szSslError();
        return -1;
    }
    // The certificate must name the host of the URL: its address when the
    // URL gives one, else its name (a wildcard only as a whole label).
    X509_VERIFY_PARAM* pParam = SSL_get0_param(m_pSsl);
    bool bNamed;
    // An address literal is checked against the certificate's IP entries. A name gets the hostname
    // check and is also sent as SNI, which address literals are not.
    if (bIsIpAddress(szHost))
        bNamed = X509_VERIFY_PARAM_set1_ip_asc(pParam, szHost.c_str()) == 1;
    else
    {
        X509_VERIFY_PARAM_set_hostflags(pParam, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        bNamed = X509_VERIFY_PARAM_set1_host(pParam, szHost.c_str(), 0) == 1 &&
                 SSL_set_tlsext_host_name(m_pSsl, szHost.c_str()) == 1;
    }
    if (!bNamed)
    {
        szError = "host not usable for verification: " + szSslError();
        return -1;
    }
    // Partial writes let SSL_write return after part of the buffer. The moving-buffer mode lets
    // Relay retry from szToTls.data() after an append has reallocated the string.
    SSL_set_mode(m_pSsl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_fd(m_pSsl, m_fdTls);
    const long lDeadline = lNowMs() + Velmor::CClock::lScaleMs(CONNECT_TIMEOUT_MS);
    // The socket is still non-blocking from iConnectTcp, so SSL_connect returns whenever it needs
    // the socket. Each time, the loop waits for the wanted direction until one shared deadline.
    for (;;)
    {
        ERR_clear_error();
        int r = SSL_connect(m_pSsl);
        if (r == 1) break;
        short events = iTlsWants(m_pSsl, r);
        if (events == 0)
        {
            // A failure during verification leaves a verify result other than X509_V_OK, which
            // names the cause better than the error queue.
            long lVerify = SSL_get_verify_result(m_pSsl);
            szError = lVerify != X509_V_OK
                          ? std::string("certificate refused: ") + X509_verify_cert_error_string(lVerify)
                          : "TLS handshake failed: " + szSslError();
            return -1;
        }
        if (!bWaitFd(m_fdTls, events, lDeadline, m_bStop))
        {
            szError = "TLS handshake timed out";
            return -1;
        }
    }
    // Only a verified session is ever used.
    if (SSL_get_verify_result(m_pSsl) != X509_V_OK || !SSL_get0_peer_certificate(m_pSsl))
    {
        szError = "certificate not verified";
        return -1;
    }
    return 0;
}

bool CTlsTunnel::bAcceptAndForwardHead(int& fdLocal, std::string& szToTls)
{
    // One deadline covers both civetweb's connection and the arrival of its whole request head.
    const long lDeadline = lNowMs() + Velmor::CClock::lScaleMs(CONNECT_TIMEOUT_MS);
    if (!bWaitFd(m_fdListen, POLLIN, lDeadline, m_bStop)) return false;
    sockaddr_in peer = {};
    socklen_t len = sizeof(peer);
    int fd = accept4(m_fdListen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) return false;
    // Stored before the checks so that Close shuts down and closes this socket whatever happens
    // next, a refusal included.
    m_fdLocal = fd;
    if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
        !bOwnLoopbackSocket(ntohs(peer.sin_port)))
    {
        VLOG(3, "WS : TLS relay toward %s: a connection that is not the session's refused", m_szHost.c_str());
        return false;
    }
    SetNoDelay(fd);
    std::string szReceived;
    size_t lEnd;
    // Reads until the blank line that ends the head. Passing HEAD_MAX, EOF, a read error or the
    // deadline ends the relay. Example: 16384 bytes without a terminator still allow one more read
    // of up to 2048 bytes, and 16385 or more are refused.
    while ((lEnd = szReceived.find("\r\n\r\n")) == std::string::npos)
    {
        if (szReceived.size() > HEAD_MAX || !bWaitFd(fd, POLLIN, lDeadline, m_bStop)) return false;
        char buf[2048];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) return false;
        szReceived.append(buf, static_cast<size_t>(n));
    }
    // Bytes read past the head, such as the start of a first frame, are kept behind the rewritten
    // head.
    std::string szHead = szReceived.substr(0, lEnd + 4);
    if (!bRewriteHost(szHead, m_szHost)) return false;
    szToTls = szHead + szReceived.substr(lEnd + 4);
    fdLocal = fd;
    return true;
}

void CTlsTunnel::Relay()
{
    // An early return leaves the accepted socket to Close, which closes m_fdLocal after joining
    // this thread.
    int fdLocal = -1;
    std::string szToTls;
    if (!bAcceptAndForwardHead(fdLocal, szToTls)) return;
    // From here every read and write is tried whether or not poll reported it; EAGAIN only means
    // "next round".
    SetNonBlocking(fdLocal);
    SetNonBlocking(m_fdTls);
    std::string szToLocal;
    // The TLS side's poll events follow what OpenSSL last asked for: a read may want POLLOUT and a
    // write may want POLLIN.
    short iReadWants = POLLIN;
    short iWriteWants = POLLOUT;
    size_t lWriting = 0; // the length of an SSL_write to repeat
    char buf[RELAY_BUFFER];
    bool bEnd = false;
    while (!m_bStop && !bEnd)
    {
        // A direction stops taking input while its buffer holds RELAY_BUFFER bytes, so each side
        // holds at most that much.
        const bool bRoomToLocal = szToLocal.size() < RELAY_BUFFER;
        pollfd p[2];
        p[0] = {fdLocal,
                static_cast<short>((szToTls.size() < RELAY_BUFFER ? POLLIN : 0) |
                                   (!szToLocal.empty() ? POLLOUT : 0)),
                0};
        p[1] = {m_fdTls,
                static_cast<short>((bRoomToLocal ? iReadWants : 0) | (!szToTls.empty() ? iWriteWants : 0)),
                0};
        // Bytes OpenSSL has already decrypted do not show on the socket, so with room for them the
        // poll returns at once. Otherwise it waits at most one second, which also bounds how late
        // m_bStop is seen.
        int iWait = bRoomToLocal && SSL_pending(m_pSsl) > 0 ? 0 : 1000;
        if (poll(p, 2, iWait) < 0 && errno != EINTR) break;
        // civetweb -> central system
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) && szToTls.size() < RELAY_BUFFER)
        {
            // n == 0 is civetweb closing its side; EAGAIN or EINTR only mean nothing to read this
            // round.
            ssize_t n = read(fdLocal, buf, RELAY_BUFFER - szToTls.size());
            if (n > 0)
                szToTls.append(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                bEnd = true;
        }
        if (!szToTls.empty())
        {
            // After WANT_READ or WANT_WRITE, the retry must pass the same length, so lWriting
            // stays fixed until a write succeeds. Example: 300 bytes pending, the write wants
            // POLLOUT, and 200 more arrive; the retry still passes 300.
            if (lWriting == 0) lWriting = szToTls.size();
            ERR_clear_error();
            int r = SSL_write(m_pSsl, szToTls.data(), static_cast<int>(lWriting));
            if (r > 0)
            {
                szToTls.erase(0, static_cast<size_t>(r));
                lWriting = 0;
                iWriteWants = POLLOUT;
            }
            else if ((iWriteWants = iTlsWants(m_pSsl, r)) == 0)
                bEnd = true;
        }
        // central system -> civetweb
        while (szToLocal.size() < RELAY_BUFFER)
        {
            ERR_clear_error();
            int r = SSL_read(m_pSsl, buf, static_cast<int>(RELAY_BUFFER - szToLocal.size()));
            if (r > 0)
            {
                szToLocal.append(buf, static_cast<size_t>(r));
                iReadWants = POLLIN;
                continue;
            }
            // WANT_READ is the normal end of the drain; a close notify or an error ends the relay.
            if ((iReadWants = iTlsWants(m_pSsl, r)) == 0) bEnd = true;
            break;
        }
        while (!szToLocal.empty())
        {
            // MSG_NOSIGNAL keeps a closed civetweb socket from raising SIGPIPE; the error ends the
            // relay instead.
            ssize_t n = send(fdLocal, szToLocal.data(), szToLocal.size(), MSG_NOSIGNAL);
            if (n > 0)
            {
                szToLocal.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) bEnd = true;
            break;
        }
    }
    // Either side gone: the other one learns it at once.
    shutdown(fdLocal, SHUT_RDWR);
    shutdown(m_fdTls, SHUT_RDWR);
}

void CTlsTunnel::Close()
{
    m_bStop = true;
    // Wakes the relay; the descriptors are closed only once it has ended (a
    // connection it accepts meanwhile is closed here too: it sees the stop
    // within its poll's second).
    int fdLocal = m_fdLocal.load();
    if (fdLocal >= 0) shutdown(fdLocal, SHUT_RDWR);
    if (m_fdTls >= 0) shutdown(m_fdTls, SHUT_RDWR);
    if (m_fdListen >= 0) shutdown(m_fdListen, SHUT_RDWR);
    if (m_Thread.joinable()) m_Thread.join();
    // Swapping in -1 marks the socket released, so a later Close finds nothing to close.
    fdLocal = m_fdLocal.exchange(-1);
    if (fdLocal >= 0) close(fdLocal);
    // These are released only after the join, because the relay uses m_pSsl until it ends. The SSL
    // object goes before its context, and the TLS socket is closed separately because SSL_set_fd
    // does not close it.
    if (m_pSsl) SSL_free(m_pSsl);
    if (m_pCtx) SSL_CTX_free(m_pCtx);
    if (m_fdTls >= 0) close(m_fdTls);
    if (m_fdListen >= 0) close(m_fdListen);
    // Resetting every handle lets a second Close, such as the destructor's after iOpen's, release
    // nothing twice.
    m_pSsl = nullptr;
    m_pCtx = nullptr;
    m_fdTls = -1;
    m_fdListen = -1;
}
