// The TLS session with the central system when its certificate is verified
// against a CA file.
//
// civetweb's client verifies the certificate's chain but not its name, and
// gives no access to its TLS session: a certificate the CA issued for any
// other name would pass. The session is therefore made here with OpenSSL,
// chain and name (the URL's host name, or its IP address) verified during
// the handshake, before any byte of the WebSocket upgrade (which carries the
// credentials) is sent. civetweb then speaks plain WebSocket to a loopback
// port of this object, whose relay thread carries the bytes both ways and
// writes the central system's host into the upgrade request's Host header.
#pragma once

#include <atomic>
#include <string>
#include <thread>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class CTlsTunnel
{
public:
    enum
    {
        CONNECT_TIMEOUT_MS = 10000, // TCP connection, TLS handshake, civetweb's connection
        HEAD_MAX = 16384,           // the upgrade request's head
        RELAY_BUFFER = 16384,       // bytes held per direction
    };

    CTlsTunnel();
    ~CTlsTunnel();
    CTlsTunnel(const CTlsTunnel&) = delete;
    CTlsTunnel& operator=(const CTlsTunnel&) = delete;

    // Connects to the host (a name or an IP address, IPv6 in brackets or
    // not) and port, makes the TLS session and verifies the certificate
    // against the CA file and the host. 0 with the loopback port (on
    // 127.0.0.1) that civetweb is to connect to, plainly; else -1 with the
    // reason in szError, nothing sent.
    int iOpen(const std::string& szHost, int iPort, const std::string& szCaFile, int& iLocalPort,
              std::string& szError);
    // Ends the relay and both connections.
    void Close();

    // The host as it is verified: brackets of an IPv6 address removed.
    static std::string szBareHost(const std::string& szHost);
    // The upgrade request's head with the Host header civetweb wrote for the
    // loopback address replaced by the central system's host. False when
    // there is no such header.
    static bool bRewriteHost(std::string& szHead, const std::string& szHost);

private:
    int iConnectTcp(const std::string& szHost, int iPort, std::string& szError);
    int iHandshake(const std::string& szHost, const std::string& szCaFile, std::string& szError);
    void Relay();
    // Waits for civetweb's connection (from this process only) and passes
    // its request head with the Host header rewritten: false to end.
    bool bAcceptAndForwardHead(int& fdLocal, std::string& szToTls);

    std::string m_szHost;
    SSL_CTX* m_pCtx;
    SSL* m_pSsl;
    int m_fdTls;
    int m_fdListen;
    std::atomic<int> m_fdLocal;
    std::atomic<bool> m_bStop;
    std::thread m_Thread;
};
