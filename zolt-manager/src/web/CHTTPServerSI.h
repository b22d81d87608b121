// The manager's HTTP server: a thread that owns civetweb's server, serves
// the static pages of the document root and registers the data-model
// handler under "/db" and the update handler under "/update".
//
// Threads: the owner (the application) configures, starts and stops the
// thread; the thread creates the server at its start and closes it at its
// end; civetweb's workers (ten) run the handlers in between. iGetPort may
// be called from any thread.
// Ownership: the thread owns the server and the two handlers; the database
// it serves belongs to the application and must outlive the server.
#pragma once

#include "web/CHttpRequestGate.h"
#include "web/CMoHandler.h"
#include "web/CUpdateHandler.h"

#include <libVelmor/CEvent.h>
#include <libVelmor/CThread.h>

#include <atomic>
#include <memory>
#include <string>

class CivetServer;
class CDMDataBase;

namespace Velmor
{
class CFileConfig;
}

class CHTTPServerSI : public Velmor::CThread
{
public:
    enum
    {
        HTTP_PORT_DEFAULT = 9999,
        // A nonce of the digest challenges serves five minutes (seconds).
        NONCE_LIFETIME_DEFAULT_S = 300,
    };
    static const char* const DOCUMENT_ROOT_DEFAULT;
    static const char* const ERROR_LOG_FILE;

    CHTTPServerSI(Velmor::CObject* pParent, const char* pszLabel, CDMDataBase& dataBase);
    ~CHTTPServerSI() override;

    // Takes from the program configuration (none of the keys below is added
    // to the file when absent):
    // - the listening port ("PORT_HTTP", default 9999; 0 lets the system
    //   choose) and the document root ("WWW_ROOT", default
    //   "/opt/zolt/www/zolt-manager/", resolved with the process's root);
    // - the protection: every request needs digest authentication against
    //   the password file "HTTP_AUTH_FILE" (default
    //   "/var/zolt/conf/http.digest", resolved with the process's root) in
    //   the realm "HTTP_AUTH_DOMAIN" (default "zolt-manager"), unless
    //   "HTTP_AUTH" is "off"; a nonce serves "HTTP_NONCE_LIFETIME" seconds
    //   (default 300);
    // - the bounds on clients: "HTTP_REQUEST_TIMEOUT" seconds (default 10)
    //   for a request's whole header and each wait for its client, after
    //   which a body must come at "HTTP_BODY_RATE_MIN" bytes a second
    //   (default 65536); "HTTP_CONNECTIONS_PER_ADDRESS" (default 8)
    //   connections per client address; "HTTP_UPLOAD_MAX_MIB" (default 256)
    //   for an upload.
    // Called before the thread starts.
    void Configure(Velmor::CFileConfig& config);
    // "zolt-manager --http-password": prints the installer's generated
    // password (from the password file the configuration names) on standard
    // output; 0, or 1 with the cause on standard error (protection off, the
    // file unreadable - it is its owner's only -, or the password changed).
    static int iPrintInstallerPassword(Velmor::CFileConfig& config);
    // With protection on and no password file, makes one with a password of
    // its own for the installer and logs where it is (CHttpPasswordFile).
    // Called by iInitInstance; 0, or an errno value.
    int iMakePasswordFileWhenMissing();

    // Creates the server with its options and registers the handlers; 0, or
    // -1 when the server cannot listen.
    int iInitInstance() override;
    // Waits until stopped, then closes the server (which waits for the
    // requests in progress). Returns 0.
    int iRunThread() override;
    int iExitInstance() override;
    int iStop(bool bWait, bool bForce) override;
    int iMonitoring() override { return 0; }

    // The port the server listens on once started (0 before).
    int iGetPort() const { return m_iPort.load(); }
    // Whether every request needs the installer's password (after Configure).
    bool bIsProtected() const { return m_Gate.bAuthenticationRequired(); }
    const std::string& szGetDocumentRoot() const { return m_szDocumentRoot; }

    CMoHandler m_MoHandler;
    CUpdateHandler m_UpdateHandler;

private:
    // Closes the server; returns once every request in progress has ended.
    void CloseServer();
    // Makes and closes one connection to the loopback port.
    static void WakeListener(int iPort);

    CHttpRequestGate m_Gate;
    std::unique_ptr<CivetServer> m_pCivetServer;
    long m_lRequestTimeoutMs;
    std::string m_szListeningPort;
    std::string m_szDocumentRoot;
    std::atomic<int> m_iPort;
    std::atomic<bool> m_bStopRequested;
    bool m_bLibraryInit;
    Velmor::CEvent m_StopEvent;
};
