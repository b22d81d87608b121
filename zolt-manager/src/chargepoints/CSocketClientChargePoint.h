// The manager's link to one charge point controller: a framed-socket client
// that receives the unit's events, forwards the OCPP ones to the central
// system through the unit's OCPP session, answers the unit, keeps the charge
// point record up to date and carries the manager's commands to the unit.
//
// Threads: the socket thread reads frames and runs the handlers of the events
// that need no central-system answer; the events that do (Authorize,
// StartTransaction, StopTransaction, Heartbeat) are copied to the link's own
// worker (m_callbackManager), which runs their handlers one at a time in
// arrival order. Other threads (application, smart charging, HTTP server)
// send commands and call iMonitoring. Frames from a unit are untrusted: a
// payload that does not decode is answered as the protocol wants or dropped,
// and while the worker holds WORKER_PENDING_MAX events the socket thread
// stops reading the unit.
// Ownership: owned by the unit's OCPP session (its parent), which is owned by
// the charge point record; neither is owned here. Messages it posts to the
// application name it as origin; its destructor retires it first, then stops
// its worker and drops the worker's queued events before anything else goes.
#pragma once

#include <libVelmor/CSlotCallbackManager.h>
#include <libVelmor/CSocketClient.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

class CDMConfigChargePoint;
class CWebSocketClient;
namespace Velmor
{
class CMsg;
}
namespace DATA_MODEL
{
class CDMIdTagInfo;
class CDMListChargePoint;
class CMessageOCPP;
class CMessageResponseOCPP;
} // namespace DATA_MODEL

class CSocketClientChargePoint : public Velmor::CSocketClient
{
public:
    enum
    {
        // Wait for the central system's answer to a forwarded event.
        CS_ANSWER_TIMEOUT_MS = 30000,
        // Time-out handed to the REST client for an upload to a unit.
        UPLOAD_TIMEOUT_MS = 5000,
        // Enrolment ends this long after the last badge (scaled).
        ENROLL_IDLE_S = 60,
        // Events queued on the worker beyond which the unit is not read.
        WORKER_PENDING_MAX = 32,
        TEMP_FILE_PATH_MAX = 128,
        FILE_CONTENT_MAX = 31,
        // The worker's own event: configure the unit (not a frame number).
        WORKER_CONFIGURE = 0x10000,
    };
    // Reference firmware of the units and the image pushed to outdated ones.
    static const char* const m_szFirmwareVersionFile;
    static const char* const m_szFirmwareFile;
    static const char* const m_szFirmwareUri;

    CSocketClientChargePoint(CWebSocketClient* pOwner, const char* pszLabel, CDMConfigChargePoint* pDataBase);
    ~CSocketClientChargePoint() override;

    int iInitInstance() override;
    int iExitInstance() override;
    int iStop(bool bWait, bool bForce) override;
    void OnConnect() override;
    void OnDeconnect() override;
    // Ends an idle enrolment and supervises the link once the unit is
    // configured; before that, marks it unavailable while disconnected.
    int iMonitoring() override;

    // Sends the current limit (command 1020): 0, or -1 when nothing was sent.
    int iSendChargingCurrentCmd(int current, int nbrPhase);
    // Asks the unit for its meter values (command 1018, user1 = 1).
    int iGetMeterValues();
    // Uploads a file to the unit's HTTP interface: the REST client's result.
    int iSendFile(const char* uri, const char* szFile);
    // The same for "/tmp/" + szFile (a bare file name); -1 for any other name.
    int iSendTempFile(const char* uri, const char* szFile);

    CDMConfigChargePoint* pGetDataBase() const { return m_pDMDataBase; }
    CWebSocketClient* pGetWebSocketClient() const { return m_pWebSocketClient; }
    void SetModeTagsEnroll(bool bOn);
    bool bGetModeTagsEnroll() const { return m_bModeTagsEnroll.load(); }
    bool bIsModeTagsEnroll() const { return m_bModeTagsEnroll.load(); }
    void SetConfigurationDone(bool b) { m_bConfigurationDone = b; }
    bool bGetConfigurationDone() const { return m_bConfigurationDone.load(); }
    // The unit sent its BootNotification since the link connected.
    bool bGetBootNotificatioReceived() const { return m_bBootNotificatioReceived.load(); }
    void SetBootNotificatioReceived(bool b) { m_bBootNotificatioReceived = b; }
    // How long the unit has been out of reach (monotonic milliseconds): 0
    // while connected, else since the link lost its connection or started.
    int64_t lUnreachableForMs();
    // The serial number the unit named over this connection (its boot
    // notification's chargePointSerialNumber, or its descriptor's
    // serialNumber); empty until it did, and again once the link is down.
    std::string szGetNamedSerial();

    // Handlers of the unit's events on the socket thread. Those of 1100,
    // 1102, 1103 and 1107 only hand the payload to the worker; so does 1108
    // for meter values of a transaction (after feeding the energy history).
    void OnEvtAuthorize(Velmor::socketFrame_t* pFrame);
    void OnEvtBootNotification(Velmor::socketFrame_t* pFrame);
    void OnEvtStartTransaction(Velmor::socketFrame_t* pFrame);
    void OnEvtStopTransaction(Velmor::socketFrame_t* pFrame);
    void OnEvtStatusNotification(Velmor::socketFrame_t* pFrame);
    void OnEvtDiagnosticsStatusNotification(Velmor::socketFrame_t* pFrame);
    void OnEvtFirmwareStatusNotification(Velmor::socketFrame_t* pFrame);
    void OnEvtHeartbeat(Velmor::socketFrame_t* pFrame);
    void OnEvtMeterValues(Velmor::socketFrame_t* pFrame);
    void OnEvtChargePointTic(Velmor::socketFrame_t* pFrame);
    void OnEvtChargePointConfigHardware(Velmor::socketFrame_t* pFrame);
    void OnEvtChargePointMeasureMID(Velmor::socketFrame_t* pFrame);
    void OnEvtChangeConfiguration(Velmor::socketFrame_t* pFrame);
    // Sends the unit its configuration (pList->iSendConfiguration) from the
    // link's own worker, lDelayMs (scaled) after now, unless the connection
    // that is current now has gone by then. Any thread; returns at once, so
    // that the links of a whole site settle and are configured side by side.
    void ScheduleConfiguration(DATA_MODEL::CDMListChargePoint* pList, long lDelayMs);
    // Connections made since the link was created.
    uint32_t iGetConnectionCount() const { return m_iConnectionCount.load(); }
    // A pause of the worker's (within a handler of the worker) that a stop
    // of the link ends at once.
    void PauseWorker(long lMs) { m_callbackManager.YieldCPU(static_cast<int>(lMs), 0); }
    // False once the worker is being stopped.
    bool bWorkerRunning() const { return m_callbackManager.bIsRunFlagSet(); }
    // Handlers run by the worker, each with the event's payload.
    void OnEvtAuthorizeAsync(Velmor::CMsg* pMsg);
    void OnEvtStartTransactionAsync(Velmor::CMsg* pMsg);
    void OnEvtStopTransactionAsync(Velmor::CMsg* pMsg);
    void OnEvtHeartbeatAsync(Velmor::CMsg* pMsg);
    // Sends meter values of a transaction waiting for the answer (so that
    // they are delivered, retried or kept in order with the transaction's
    // start and stop), then answers the unit.
    void OnEvtMeterValuesAsync(Velmor::CMsg* pMsg);
    void OnConfigureAsync(Velmor::CMsg* pMsg);

    // TCP port of the controllers ("PORT_TCP_DM_CHARGEPOINT", 9999) and of
    // their HTTP interface ("PORT_HTTP_CHARGEPOINT", 80).
    static int m_iDefautPortTcp;
    static int m_iPortHttp;

protected:
    // Copies the frame's payload to the worker, first waiting while the
    // worker holds WORKER_PENDING_MAX events (the unit is not read meanwhile).
    void PostToWorker(Velmor::socketFrame_t* pFrame);
    // Writes an answer to the unit; logs "ECHEC" when nothing was written.
    void Answer(uint16_t iEvent, Velmor::CObject* pRecord);
    // Forwards a request to the central system through the session: true
    // when the session got an answer (which may still be a CALLERROR or an
    // answer that did not decode: the response then keeps its preset).
    virtual bool bExchange(DATA_MODEL::CMessageOCPP* pRequest, DATA_MODEL::CMessageResponseOCPP* pResponse);
    bool bOcppEnabled() const;
    // The cache takes the central system's answer for the tag, unless the
    // enabled local list holds the tag.
    void UpdateCache(const std::string& szIdTag, DATA_MODEL::CDMIdTagInfo& info);
    // The answer without the central system: a copy of the enabled local
    // list's entry, else of the enabled cache's entry (none: the status stays
    // as preset). False when neither list is enabled.
    bool bLocalAnswer(const std::string& szIdTag, DATA_MODEL::CDMIdTagInfo& info);

    CDMConfigChargePoint* m_pDMDataBase;
    CWebSocketClient* m_pWebSocketClient;
    std::atomic<bool> m_bBootNotificatioReceived;
    std::atomic<bool> m_bModeTagsEnroll;
    // Monotonic milliseconds of the last switch-on or enrolled badge (the
    // wall clock may be set by the central system meanwhile).
    std::atomic<int64_t> m_TimeLastTagEnrolled;
    std::atomic<bool> m_bConfigurationDone;
    // The worker waits for the central system (see iStop).
    std::atomic<bool> m_bAwaitingCentralSystem;
    // Monotonic milliseconds since which the unit is out of reach.
    std::atomic<int64_t> m_lUnreachableSinceMs;
    // Guards m_szNamedSerial (socket thread, and any reader).
    std::mutex m_NamedLock;
    std::string m_szNamedSerial;
    void SetNamedSerial(const std::string& szSerial);
    std::atomic<uint32_t> m_iConnectionCount;
    // The list whose configuration the next scheduled configuration sends.
    std::atomic<DATA_MODEL::CDMListChargePoint*> m_pConfigureList;
    Velmor::CSlotCallbackManager m_callbackManager;
};

// True for the serial numbers of units with a certified (MID) meter.
bool bIsMidMode(const char* serial);
// The first bytes (at most 31) of a file, "" when it cannot be opened; the
// path goes through the system's root.
std::string szGetFileContent(const char* path);
