// A raw HTTP/1.1 client on a loopback socket for the tests and benchmarks
// of the manager's HTTP server: it sends request bytes as given and reads
// the answer as it comes, so that a test sees the exact header lines, knows
// whether the answer delimited its body, and whether the server ended the
// connection.
#pragma once

#include "web/HttpDigest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace ZoltTest
{

struct CHttpAnswer
{
    bool bReceived = false;   // a status line and a complete header came
    int iStatus = 0;          // status code
    std::string szStatusLine; // without its line end
    std::string szHeader;     // every byte up to and including the blank line
    std::string szBody;       // the body (by its length, or up to the end of the connection)
    bool bHasLength = false;  // a Content-Length header was given
    long lLength = -1;        // its value
    bool bPeerClosed = false; // the server ended the connection
    std::string szRaw;        // everything received

    // The value of a header line ("" when absent); the name without case.
    std::string Header(const char* pszName) const
    {
        size_t pos = szHeader.find("\r\n");
        while (pos != std::string::npos && pos + 2 < szHeader.size())
        {
            size_t end = szHeader.find("\r\n", pos + 2);
            if (end == std::string::npos) break;
            std::string line = szHeader.substr(pos + 2, end - pos - 2);
            size_t colon = line.find(':');
            if (colon != std::string::npos && strncasecmp(line.c_str(), pszName, strlen(pszName)) == 0 &&
                colon == strlen(pszName))
            {
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ')
                    v++;
                return line.substr(v);
            }
            pos = end;
        }
        return std::string();
    }
};

class CHttpConnection
{
public:
    // pszLocalAddress: the loopback address the connection comes from
    // (another client host for the server), 127.0.0.1 when null.
    explicit CHttpConnection(int iPort, const char* pszLocalAddress = nullptr)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && pszLocalAddress)
        {
            sockaddr_in l{};
            l.sin_family = AF_INET;
            if (inet_pton(AF_INET, pszLocalAddress, &l.sin_addr) != 1 ||
                bind(m_fd, reinterpret_cast<sockaddr*>(&l), sizeof(l)) != 0)
            {
                close(m_fd);
                m_fd = -1;
            }
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(iPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        {
            close(m_fd);
            m_fd = -1;
        }
        if (m_fd >= 0)
        {
            int one = 1;
            setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        }
    }
    ~CHttpConnection()
    {
        if (m_fd >= 0) close(m_fd);
    }
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    bool bConnected() const { return m_fd >= 0; }

    bool bSend(const std::string& szBytes)
    {
        size_t sent = 0;
        while (m_fd >= 0 && sent < szBytes.size())
        {
            ssize_t n = send(m_fd, szBytes.data() + sent, szBytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return m_fd >= 0;
    }
    // Ends the sending side (the server sees the end of the request body).
    void ShutdownWrite()
    {
        if (m_fd >= 0) shutdown(m_fd, SHUT_WR);
    }

    // Reads one answer: the header, then the body by its Content-Length, or
    // (without one) up to the end of the connection. Gives up after
    // iTimeoutMs without the answer being complete.
    CHttpAnswer Read(int iTimeoutMs = 10000)
    {
        CHttpAnswer a;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        size_t headerEnd = std::string::npos;
        for (;;)
        {
            if (headerEnd == std::string::npos)
            {
                headerEnd = m_Pending.find("\r\n\r\n");
                if (headerEnd != std::string::npos) ParseHeader(a, headerEnd + 4);
            }
            if (headerEnd != std::string::npos && a.bHasLength &&
                m_Pending.size() >= headerEnd + 4 + static_cast<size_t>(a.lLength))
            {
                size_t total = headerEnd + 4 + static_cast<size_t>(a.lLength);
                a.szBody = m_Pending.substr(headerEnd + 4, static_cast<size_t>(a.lLength));
                a.szRaw = m_Pending.substr(0, total);
                m_Pending.erase(0, total);
                return a;
            }
            if (!bFill(deadline))
            {
                // End of the connection or time out: what came is the answer.
                a.bPeerClosed = m_bPeerClosed;
                a.szRaw = m_Pending;
                if (headerEnd == std::string::npos)
                {
                    size_t line = m_Pending.find("\r\n");
                    a.szStatusLine = m_Pending.substr(0, line);
                    a.iStatus = iStatusOf(a.szStatusLine);
                }
                else if (!a.bHasLength)
                    a.szBody = m_Pending.substr(headerEnd + 4);
                m_Pending.clear();
                return a;
            }
        }
    }

    // One request and its answer.
    CHttpAnswer Exchange(const std::string& szRequest, int iTimeoutMs = 10000)
    {
        if (!bSend(szRequest)) return CHttpAnswer();
        return Read(iTimeoutMs);
    }

    // True when the server ends the connection within the time.
    bool bWaitPeerClose(int iTimeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        while (bFill(deadline))
        {
        }
        return m_bPeerClosed;
    }
    bool bPeerClosed() const { return m_bPeerClosed; }

private:
    static int iStatusOf(const std::string& szLine)
    {
        return szLine.compare(0, 9, "HTTP/1.1 ") == 0 || szLine.compare(0, 9, "HTTP/1.0 ") == 0
                   ? atoi(szLine.c_str() + 9)
                   : 0;
    }
    void ParseHeader(CHttpAnswer& a, size_t size)
    {
        a.bReceived = true;
        a.szHeader = m_Pending.substr(0, size);
        a.szStatusLine = a.szHeader.substr(0, a.szHeader.find("\r\n"));
        a.iStatus = iStatusOf(a.szStatusLine);
        std::string length = a.Header("Content-Length");
        if (!length.empty())
        {
            a.bHasLength = true;
            a.lLength = atol(length.c_str());
        }
    }
    // Reads what is available before the deadline; false at the end of the
    // connection or at the deadline.
    bool bFill(std::chrono::steady_clock::time_point deadline)
    {
        if (m_fd < 0 || m_bPeerClosed) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
        char buf[65536];
        ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
        if (n <= 0)
        {
            m_bPeerClosed = true;
            return false;
        }
        m_Pending.append(buf, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_Pending;
    bool m_bPeerClosed = false;
};

// The header the manager asks of a client that changes something without
// an Origin (the tests' and benchmarks' requests are its known clients').
const char* const CLIENT_HEADER_LINE = "X-Requested-With: zolt-tests\r\n";

// A request's bytes: the method and URI, "Host", the client header, optional
// extra header lines (each ending with CRLF), and the body with its
// Content-Length.
inline std::string HttpRequest(const std::string& szMethod, const std::string& szUri,
                               const std::string& szBody = "", const std::string& szExtraHeaders = "",
                               bool bWithLength = true, const char* pszVersion = "HTTP/1.1")
{
    std::string r = szMethod + " " + szUri + " " + pszVersion + "\r\nHost: 127.0.0.1\r\n" + CLIENT_HEADER_LINE +
                    szExtraHeaders;
    if (bWithLength && (!szBody.empty() || szMethod == "PUT" || szMethod == "POST"))
        r += "Content-Length: " + std::to_string(szBody.size()) + "\r\n";
    return r + "\r\n" + szBody;
}

// The Authorization line (with its CRLF) of a digest client for a request:
// the user's password in the realm, the server's nonce, the count nc, qop
// "auth"; szExtra is added to the header as it stands.
inline std::string DigestAuthorizationLine(const std::string& szUser, const std::string& szPassword,
                                           const std::string& szRealm, const std::string& szNonce, unsigned nc,
                                           const std::string& szMethod, const std::string& szUri,
                                           const std::string& szExtra = "")
{
    CDigestFields f;
    f.szUsername = szUser;
    f.szRealm = szRealm;
    f.szNonce = szNonce;
    f.szUri = szUri;
    f.szQop = "auth";
    char count[16];
    snprintf(count, sizeof(count), "%08x", nc);
    f.szNc = count;
    f.szCnonce = "c" + std::to_string(nc);
    std::string response = szDigestResponse(szDigestHa1(szUser, szRealm, szPassword), f, szMethod);
    return "Authorization: Digest username=\"" + szUser + "\", realm=\"" + szRealm + "\", nonce=\"" + szNonce +
           "\", uri=\"" + szUri + "\", qop=auth, nc=" + count + ", cnonce=\"" + f.szCnonce + "\", response=\"" +
           response + "\"" + szExtra + "\r\n";
}

} // namespace ZoltTest
