// The OCPP-J client of one charge point: its WebSocket session toward the
// central system (connection, BootNotification, pings, request and answer
// exchanges, routing of the central system's requests), its offline backlog
// and the records of its BootNotification exchange. It reaches the unit and
// the charge point's records through CSessionUnit only.
#pragma once

#include "ocpp/CBacklog.h"
#include "ocpp/CDMRunCounter.h"
#include "ocpp/CFrameAssembler.h"
#include "ocpp/CTlsTunnel.h"
#include "ocpp/CReconnectDelay.h"
#include "ocpp/CSessionUnit.h"

#include <libDataModel/CBootNotificationRequest.h>
#include <libDataModel/CBootNotificationResponse.h>
#include <libDataModel/CHeartbeatResponse.h>
#include <libDataModel/CMessageErrorOCPP.h>
#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMBoolean.h>
#include <libVelmor/CSlotCallbackManager.h>
#include <libVelmor/CThreadCom.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct mg_connection;
class CParamOCPP;
class CFirmwareLocation;
namespace DATA_MODEL
{
class CConfigurationKey;
class CSendLocalListRequest;
} // namespace DATA_MODEL

class CWebSocketClient : public Velmor::CThreadCom
{
public:
    // Lets outgoing TCP connections to the port through the firewall: the
    // rule is inserted when its check finds it missing (a failure is logged).
    static void AddFirewallRule(long nNumPort);

    enum
    {
        WS_WAIT_S = 15,           // a pass of the run loop (on average when accepted)
        PENDING_INTERVAL_S = 60,  // a Pending answer without a usable interval
        REJECTED_INTERVAL_S = 30, // until a central system sent an interval
        BOOT_TIMEOUT_MS = 30000,
        RECEIVE_BUFFER_SIZE = 102400,
        INCOMING_ACTIONS = 19,
        // Firmware and diagnostics jobs waiting behind the running one, at
        // most, and the bytes of their requests: a request beyond is
        // answered and reported failed at once.
        JOB_QUEUE_MAX = 4,
        JOB_QUEUE_BYTES_MAX = 65536,
    };
    // Outcomes of an exchange besides 0 and the framework's statuses.
    enum
    {
        ANSWER_ERROR = -100,    // the central system answered with a CALLERROR
        ANSWER_UNUSABLE = -101, // its answer does not parse or does not decode
        // A transaction message that got only such answers until its attempts
        // were used up: dropped (logged and counted), not kept.
        ANSWER_REFUSED = -102,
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

    CBacklog& GetBacklog() { return m_Backlog; }

    // The program's options, once before any session starts: the CA file
    // that verifies the central system's certificate in secure mode (empty:
    // not verified) and whether CALLs that cannot be served are answered
    // with a CALLERROR (else they stay unanswered, a malformed one of a
    // known action gets the action's preset answer).
    static void SetProgramOptions(const std::string& szCaFile, bool bAnswerCallErrors);
    static bool bAnswersCallErrors() { return m_bAnswerCallErrors.load(); }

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
    virtual void Close();

    // Sends a CALL and waits for its answer, decoded into pMsgResponseOCPP or
    // pMsgErrorOCPP: 0 when an answer arrived (or with bPassOK), -1 when not
    // connected or not sent, -7 without answer. 0 at once when OCPP is not
    // enabled. A transaction message that is not answered stays in the
    // backlog. For a transaction message (StartTransaction, StopTransaction,
    // MeterValues of a transaction) a CALLERROR or an answer that does not
    // decode is a failed attempt as a missing answer is: it is sent again
    // after TransactionMessageRetryInterval, under a new unique id, while
    // TransactionMessageAttempts last; then it is dropped (ANSWER_REFUSED,
    // logged at level 3 and counted in "droppedTransactionMessages").
    // iTimeOut is not used: the configuration keys govern the wait.
    long iWriteAndRead(DATA_MODEL::CMessageOCPP* pObject, DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                       DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP, long iTimeOut, bool bPassOK);
    // Sends a CALL without waiting. Always 0.
    long iWriteRequest(DATA_MODEL::CMessageOCPP* pObject);
    // Sends a CALLRESULT with the given unique id. Always 0.
    long iWriteResponse(DATA_MODEL::CMessageOCPP* pObject, const char* uniqueId);
    // Answers the CALL under the id with a CALLERROR (code, description,
    // empty details) when those are enabled and the id is not empty; sent at
    // once or not at all (never kept for later).
    void WriteCallError(const std::string& szUniqueId, const char* szCode, const std::string& szDescription);
    // The CALLERROR for a request that did not decode, from the decoder's
    // fault. False (nothing sent) when CALLERRORs are off.
    bool bAnswerDecodeFault(const DATA_MODEL::CMessageOCPP& request);
    // The error code and description for a decoder's fault.
    static const char* szDecodeFaultCode(int eFault);
    // Numbers the request and stores it in the backlog without sending it.
    long iWriteToBacklog(DATA_MODEL::CMessageOCPP* pObject);
    // Resends a stored text (its unique id unchanged) and waits for its
    // answer as iWriteAndRead does: 0 when answered, ANSWER_REFUSED when the
    // text was refused on every attempt (it is then to be dropped), else a
    // negative status (also when OCPP is not enabled: the text stays stored).
    long lResendText(const std::string& szText, const std::string& szUniqueId,
                     DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                     DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP);
    uint32_t iGetNextUniqueRequestId();
    void ResetBootNotificationState();
    void UpdateOcppConnexionStatus();
    static std::string szGetFirmwareVersion(const char* fwKLX2);

    // One WebSocket message with opcode 1, 9, 10 or 2. The number of bytes
    // written, < 1 on failure (the connection is then closed).
    int iWriteTxt(const char* pText, unsigned lSize);
    int iWritePing();
    int iWritePong(const char* pData, size_t lSize);
    int iWriteBin(const uint8_t* pData, size_t lSize);
    using CThreadCom::iWrite;
    int iWrite(uint8_t* pBuffer, long lSize) override;
    int iWrite(int iOpcode, const char* pData, size_t lSize);

    bool bGetOcppConnected();
    // Transaction messages dropped since the start (refused on every
    // attempt, or never sendable): the charge point record's
    // "droppedTransactionMessages".
    unsigned int iGetDroppedTransactionMessages() const { return m_DroppedTransactionMessages.iGetCount(); }
    // Logs at level 3 and counts a transaction message that is dropped.
    void DropTransactionMessage(const std::string& szText, const char* szWhy);
    int iGetBootNotificationState() const { return m_eBootNotificationState.load(); }
    uint32_t iGetLastUniqueRequestId();
    bool bIsEnabled();

    // The central system's requests, on the WebSocket receive thread: each
    // is relayed to the unit (15 s at most), the manager's own effects are
    // applied and the central system is answered in every case - with the
    // action's preset status when the frame cannot be decoded, the unit is
    // not connected or does not answer.
    void OnRequestChangeAvailability(unsigned char* pFrame);
    void OnRequestChangeConfiguration(unsigned char* pFrame);
    void OnRequestClearCache(unsigned char* pFrame);
    void OnRequestDataTransfer(unsigned char* pFrame);
    void OnRequestGetConfiguration(unsigned char* pFrame);
    void OnRequestRemoteStartTransaction(unsigned char* pFrame);
    void OnRequestRemoteStopTransaction(unsigned char* pFrame);
    void OnRequestReset(unsigned char* pFrame);
    void OnRequestUnlockConnector(unsigned char* pFrame);
    // GetDiagnostics and UpdateFirmware go to the worker, which answers.
    void OnRequestGetDiagnostics(unsigned char* pFrame);
    void OnRequestUpdateFirmware(unsigned char* pFrame);
    void OnRequestGetLocalListVersion(unsigned char* pFrame);
    void OnRequestSendLocalList(unsigned char* pFrame);
    void OnRequestCancelReservation(unsigned char* pFrame);
    void OnRequestReserveNow(unsigned char* pFrame);
    void OnRequestClearChargingProfile(unsigned char* pFrame);
    void OnRequestGetCompositeSchedule(unsigned char* pFrame);
    void OnRequestSetChargingProfile(unsigned char* pFrame);
    void OnRequestTriggerMessage(unsigned char* pFrame);

    // The worker's jobs (the message carries the CALL's text): a firmware
    // download with its installation or hand-over to the unit, a log upload.
    void OnFirmwareUpdateAsync(Velmor::CMsg* pMsg);
    void OnGetDiagnosticsAsync(Velmor::CMsg* pMsg);
    // Schedules the installation of a system bundle: the command's status.
    int iInstallPackage(const char* szFile);
    // Unpacks a package into "/var/update/" and schedules its install
    // script: the status of the unpacking, else of the scheduling.
    int iInstallPackageZip(const char* szFile);

    // The incoming actions, in the order of their callback ids; a handler is
    // null until the action is supported.
    typedef void (CWebSocketClient::*RequestHandler)(unsigned char*);
    struct CIncomingAction
    {
        const char* szAction;
        RequestHandler handler;
    };
    static const CIncomingAction m_aIncomingActions[INCOMING_ACTIONS];

    DATA_MODEL::CBootNotificationRequest m_BootNotificationRequest;
    DATA_MODEL::CBootNotificationResponse m_BootNotificationResponse;
    DATA_MODEL::CHeartbeatResponse m_HeartbeatResponse;
    // The charge point's central-system parameters (the record's).
    CParamOCPP& m_Params;
    // The unit and the charge point's records, as the session sees them.
    CSessionUnit& m_Unit;
    Velmor::CDMBoolean m_bOcppConnected;
    // Transaction messages dropped since the start, read over REST as the
    // charge point record's "droppedTransactionMessages" (which holds it).
    CDMRunCounter m_DroppedTransactionMessages;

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
    // Arms the exchange for an answer under the id (empty: none matches).
    void ArmExchange(const std::string& szUniqueId, DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                     DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP);
    // Waits the retry interval before the next attempt of a refused
    // transaction message: false when the connection closed or the session
    // stopped meanwhile.
    bool bPauseBeforeRetry(long lWaitS);
    // The send-and-wait part of an exchange; closes the connection when it fails.
    long lExchangeText(const std::string& szText, const std::string& szUniqueId,
                       DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                       DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP);
    long lWriteAndRead(DATA_MODEL::CMessageOCPP* pObject, DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                       DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP, bool bPassOK, bool* pbAnswered);
    // The frame text of the message under the given unique id.
    static std::string szBuildText(DATA_MODEL::CMessageOCPP* pObject, const std::string& szUniqueId);
    // Sends a built text once; unsent texts go to the backlog.
    void WriteOnce(const std::string& szText);
    int iBootNotification();
    // Sends the unit's BootNotification that the central system triggered
    // (run thread); its answer is kept, the boot state stays.
    void SendTriggeredBoot();
    // bDynWait that also ends as soon as a triggered boot waits to be sent.
    bool bWaitPass(long lDelayMs);
    void SendToUnit(uint16_t iEvent, Velmor::CObject* pRecord);
    void SetOcppConnected(bool b);
    DATA_MODEL::CConfigurationKey& Keys();
    // Ends the civetweb connections closed from their own receive thread.
    void ReleaseClosedConnections();

    // ---- central-system requests ----
    // Hands a CALL's text to the worker (events 1116, 1117); false (nothing
    // queued) when the worker's queue is full.
    bool bPostJob(uint32_t iEvent, unsigned char* pFrame);
    // Decodes the request of a worker's job; true when it did not decode
    // and was answered with a CALLERROR.
    bool bAnsweredUndecodable(DATA_MODEL::CMessageOCPP& request, const unsigned char* pFrame);
    // A job request beyond the queue (logged once while the queue stays full).
    void LogJobRefused(const char* szAction);
    void RequestDatabaseSave();
    // Merges the entries of a SendLocalList request into the stored list.
    void MergeLocalList(DATA_MODEL::CSendLocalListRequest& request, const char* szFrame);
    // A FirmwareStatusNotification, sent without waiting.
    void NotifyFirmwareStatus(const char* szStatus);
    // A DiagnosticsStatusNotification, sent waiting for its answer (or, on
    // the receive thread, without waiting).
    void NotifyDiagnosticsStatus(const char* szStatus, bool bWait = true);
    // Downloads the location into the file: the command's status.
    int iDownload(const CFirmwareLocation& location, const std::string& szFile);
    // The firmware job's work once answered; the status to notify last, or
    // null when nothing more is notified.
    const char* szRunFirmwareUpdate(const std::string& szLocation);

    CBacklog m_Backlog;
    uint32_t m_iUniqueRequestId;
    mg_connection* m_pConnectionHandle;
    // The verified TLS session of the current connection when a CA file is
    // set (civetweb then speaks to it plainly over loopback).
    std::unique_ptr<CTlsTunnel> m_pTunnel;
    bool m_bModeSecure;
    std::string m_szPath;
    std::string m_szUsername;
    std::string m_szPassword;
    static std::string m_szCaFile;
    static std::atomic<bool> m_bAnswerCallErrors;
    std::map<std::string, uint32_t> m_mapMsg;
    std::string m_szUniqueIdToWait;
    DATA_MODEL::CMessageResponseOCPP* m_pMessageResponseOCPP;
    DATA_MODEL::CMessageErrorOCPP* m_pMessageErrorOCPP;
    std::atomic<int> m_eBootNotificationState;
    std::atomic<int> m_iNbPingError;
    std::atomic<bool> m_bDoBootNotification;
    // The unit's boot after a trigger, for the run thread to send.
    std::atomic<bool> m_bSendTriggeredBoot;
    Velmor::CSlotCallbackManager m_callbackManager;
    // A refused job was logged since the queue last took one (receive thread).
    bool m_bJobRefusedLogged;
    // Whether a job may start the worker (between the session's start and
    // its exit), under m_JobWorkerLock.
    std::mutex m_JobWorkerLock;
    bool m_bJobsOpen = false;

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
    int m_iLibraryInits;
};
