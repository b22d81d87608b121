// The OCPP-J session of one charge point toward the central system: the
// WebSocket connection on civetweb's client (credentials, verified TLS
// through CTlsTunnel, reconnection after a drawn pause, writes, the receive
// path that cuts frames and routes them) and its run loop (BootNotification
// on behalf of the unit, the unit told whether the session is usable, pings,
// backlog flushes). The exchange of CALLs and answers is its base
// (COcppExchange), the central system's requests are COcppRequestHandlers,
// the firmware and diagnostics jobs COcppJobs. It reaches the unit and the
// charge point's records through CSessionUnit only.
//
// Threads: the run thread (iRunThread: connection, BootNotification, pings,
// backlog); civetweb's receive thread of the current connection (receive
// path, request handlers); any thread writes (under m_RecursiveLock) and
// closes. The receive buffer and the frame assembly are guarded by m_RxLock
// (taken before the connection lock).
// Ownership: owned by the charge point side (chargepoints/CChargePointSession
// derives from it); its exchange records' parent is the charge point record.
#pragma once

#include "ocpp/COcppExchange.h"
#include "ocpp/COcppJobs.h"
#include "ocpp/COcppRequestHandlers.h"
#include "ocpp/CFrameAssembler.h"
#include "ocpp/CReconnectDelay.h"
#include "ocpp/CSessionUnit.h"
#include "ocpp/CTlsTunnel.h"

#include <libDataModel/CBootNotificationRequest.h>
#include <libDataModel/CBootNotificationResponse.h>
#include <libDataModel/CHeartbeatResponse.h>
#include <libVelmor/CDMBoolean.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct mg_connection;
class CParamOCPP;

class CWebSocketClient : public COcppExchange
{
public:
    // Lets outgoing TCP connections to the port through the firewall: the
    // rule is inserted when its check finds it missing (a failure is logged).
    static void AddFirewallRule(long nNumPort);

    enum
    {
        WS_WAIT_S = 15,           // a pass of the run loop (on average when accepted)
        REJECTED_INTERVAL_S = 30, // until a central system sent an interval
        RECEIVE_BUFFER_SIZE = 102400,
        INCOMING_ACTIONS = COcppRequestHandlers::INCOMING_ACTIONS,
        // Firmware and diagnostics jobs waiting behind the running one, at
        // most, and the bytes of their requests: a request beyond is
        // answered and reported failed at once.
        JOB_QUEUE_MAX = COcppJobs::QUEUE_MAX,
        JOB_QUEUE_BYTES_MAX = COcppJobs::QUEUE_BYTES_MAX,
    };
    // The session's text of the origin header, which also carries the
    // sub-protocol header.
    static const char* const m_szOrigin;

    // The three exchange records have the charge point record as their
    // data-model parent (it serialises them). The parameters are the
    // record's and outlive the session; the unit is the charge point side
    // (the object that derives from this session), used only while the
    // session runs.
    CWebSocketClient(Velmor::CObject* pRecord, CParamOCPP& params, CSessionUnit& unit, const char* pszLabel);
    ~CWebSocketClient() override;

    // The program's options, once before any session starts: the CA file
    // that verifies the central system's certificate in secure mode (empty:
    // not verified) and whether CALLs that cannot be served are answered
    // with a CALLERROR (else they stay unanswered, a malformed one of a
    // known action gets the action's preset answer).
    static void SetProgramOptions(const std::string& szCaFile, bool bAnswerCallErrors);

    // Set-up, before the thread starts.
    void SetModeSecure(bool bModeSecure) { m_bModeSecure = bModeSecure; }
    // With a non-empty password every connection authenticates (HTTP
    // Basic) as the user, or as the identity (last element of the path)
    // when the user is empty.
    void SetCredentials(std::string szUsername, std::string szPassword)
    {
        m_szUsername = std::move(szUsername);
        m_szPassword = std::move(szPassword);
    }
    void SetPath(std::string szPath) { m_szPath = std::move(szPath); }
    void Configure(long nNumPort, long lSizeDataMax, const char* szConnexionName) override;

    int iStop(bool bWait, bool bForce) override;
    int iMonitoring() override;
    int iRunThread() override;
    int iInitInstance() override;
    int iExitInstance() override;
    int iConnect() override;
    long lDispatchTrame(uint8_t* pFrameData, long lSizeTotal, long* plUsed) override;
    void Close() override;

    void ResetBootNotificationState();
    // The unit's BootNotification request, which the session sends on its
    // behalf, taken whole (the link's socket thread) under m_BootRequestLock;
    // each send takes a copy under the same lock.
    void TakeBootNotificationRequest(DATA_MODEL::CBootNotificationRequest& request);
    void UpdateOcppConnexionStatus();
    static std::string szGetFirmwareVersion(const char* fwKLX2);
    // The unit's next BootNotification is sent at once (a TriggerMessage of
    // the central system asked for it).
    void ForwardNextUnitBoot() { m_bDoBootNotification = true; }
    // Asks the application for a database save.
    void RequestDatabaseSave();

    // One WebSocket message with opcode 1, 9, 10 or 2. The number of bytes
    // written, < 1 on failure (the connection is then closed).
    int iWriteTxt(const char* pText, unsigned lSize) override;
    int iWritePing();
    int iWritePong(const char* pData, size_t lSize);
    int iWriteBin(const uint8_t* pData, size_t lSize);
    using CThreadCom::iWrite;
    int iWrite(uint8_t* pBuffer, long lSize) override;
    int iWrite(int iOpcode, const char* pData, size_t lSize);

    bool bGetOcppConnected();
    int iGetBootNotificationState() const { return m_eBootNotificationState.load(); }

    DATA_MODEL::CBootNotificationRequest m_BootNotificationRequest;
    DATA_MODEL::CBootNotificationResponse m_BootNotificationResponse;
    DATA_MODEL::CHeartbeatResponse m_HeartbeatResponse;
    Velmor::CDMBoolean m_bOcppConnected;

protected:
    // The origin text of a connection: with the Authorization header when a
    // password is set. False (logged, nothing to connect with) when the
    // credentials are refused.
    bool bBuildOrigin(std::string& szOrigin);
    // civetweb's callbacks (receive thread of the connection).
    static int WebSocketDataHandler(mg_connection* conn, int flags, char* data, size_t data_len,
                                    void* user_data);
    static void WebSocketCloseHandler(const mg_connection* conn, void* user_data);
    int iOnWebSocketData(mg_connection* conn, int flags, char* data, size_t data_len);
    // Routes one complete frame (steps after its assembly).
    void DispatchFrame(const std::string& szFrame);
    // A frame whose brackets close but that does not parse: a CALL is
    // answered with a CALLERROR, an awaited answer is unusable.
    void RefuseFrame(const std::string& szFrame);
    int iBootNotification();
    // A copy of the unit's BootNotification request (see
    // TakeBootNotificationRequest) to send.
    void CopyBootNotificationRequest(DATA_MODEL::CBootNotificationRequest& copy);
    // The record keeps the unique id the copy was sent under, as when the
    // record itself was sent.
    void KeepBootUniqueId(DATA_MODEL::CBootNotificationRequest& sent);
    // Sends the unit's BootNotification that the central system triggered
    // (run thread); its answer is kept, the boot state stays.
    void SendTriggeredBoot();
    // bDynWait that also ends as soon as a triggered boot waits to be sent.
    bool bWaitPass(long lDelayMs);
    void SendToUnit(uint16_t iEvent, Velmor::CObject* pRecord);
    void SetOcppConnected(bool b);
    // Ends the civetweb connections closed from their own receive thread.
    void ReleaseClosedConnections();

    mg_connection* m_pConnectionHandle;
    // The verified TLS session of the current connection when a CA file is
    // set (civetweb then speaks to it plainly over loopback).
    std::unique_ptr<CTlsTunnel> m_pTunnel;
    bool m_bModeSecure;
    std::string m_szPath;
    std::string m_szUsername;
    std::string m_szPassword;
    static std::string m_szCaFile;
    // Action name -> callback id of its handler.
    std::map<std::string, uint32_t> m_mapMsg;
    std::atomic<int> m_eBootNotificationState;
    std::atomic<int> m_iNbPingError;
    std::atomic<bool> m_bDoBootNotification;
    // The unit's boot after a trigger, for the run thread to send.
    std::atomic<bool> m_bSendTriggeredBoot;
    // The firmware and diagnostics jobs, and the central system's requests.
    COcppJobs m_Jobs;
    COcppRequestHandlers m_Handlers;

    // Guards the receive buffer and the frame assembly (taken before the
    // connection lock).
    Velmor::CRecursiveLock m_RxLock;
    CFrameAssembler m_FrameAssembler;
    // The pause after a failed connection (run thread).
    CReconnectDelay m_ReconnectDelay;
    // Connections closed from their own receive thread, ended later.
    std::mutex m_ClosedLock;
    std::vector<mg_connection*> m_vClosedConnections;
    std::mutex m_OcppStateLock;
    // Guards m_BootNotificationRequest between the link that writes it and
    // the run thread that sends it.
    std::mutex m_BootRequestLock;
    int m_iLibraryInits;
};
