// The site manager program: the application object on the framework's frame.
// It owns the database and the box's hardware identity, starts the charge
// point links, serves their events on the dispatcher, feeds the watchdog
// from its monitoring loop and saves the database every hour and at the end.
//
// Threads: constructed and destroyed by main; iInitInstance, iRunThread and
// iExitInstance run on the application thread; the On... handlers on the
// dispatcher; iMonitoring on the application thread and, for a signal that
// does not end the program, on the main thread (its state is locked).
// The site services run beside them: the HTTP server, the links to the
// local modem and monitoring processes (whose frame handlers, from
// CModemLinkHandlers, run on those links' threads under m_RecursiveLock),
// the TIC meter reader, smart charging, discovery and the NTP process.
// Ownership: the application owns the database (and through it every charge
// point record, session and link), the hardware record and every site
// service.
#pragma once

#include "chargepoints/CThreadDiscoveryMaster.h"
#include "chargepoints/CThreadSmartCharging.h"
#include "chargepoints/CThreadTic.h"
#include "database/CDMDataBase.h"
#include "network/CModemLinkHandlers.h"
#include "network/CSocketClientConnectivity.h"
#include "network/CSocketClientMonitoring.h"
#include "web/CHTTPServerSI.h"

#include <libDataModel/CDMHardware.h>
#include <libVelmor/CCoreApp.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CProcess.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class CSocketClientChargePoint;

class CZoltManagerApp : public Velmor::CCoreApp, public CModemLinkHandlers
{
public:
    enum
    {
        DATABASE_SIZE = 64,
        MONITORING_PERIOD_MS = 10000,
        // Seconds after start during which an unhealthy monitoring result
        // still feeds the watchdog (through its start-pending file).
        START_GRACE_S = 1800,
        START_SETTLE_MS = 5000,
        // Wait between a link's connection and its configuration.
        LINK_SETTLE_MS = 1000,
        // The local links' receive capacity, bytes.
        LOCAL_LINK_CAPACITY = 102400,
        // The TIC line's receive capacity, bytes.
        TIC_CAPACITY = 10240,
        // Monitoring calls between two discovery rounds, less one.
        DISCOVERY_ROUND_CALLS = 6,
    };

    // Writes the program identity into the framework's version record and
    // answers "--version" and "--lib-zolt-version" (the process then ends
    // with status 0).
    CZoltManagerApp(Velmor::CObject* pParent, int argc, char** argv);
    ~CZoltManagerApp() override;

    int iMonitoring() override;
    int iRunThread() override;
    int iInitInstance() override;
    int iExitInstance() override;
    // Clears the run flag; with bWait (and without bForce) waits until the
    // application thread has ended, however long its shutdown takes.
    int iStop(bool bWait, bool bForce) override;
    int iInitCallback() override;
    // No file is watched.
    virtual int iInitFileNotification();

    void OnSocketConnected(Velmor::CMsg* pMsg);
    void OnSocketDisconnected(Velmor::CMsg* pMsg);
    void OnSocketPing(Velmor::CMsg* pMsg);
    void OnSocketPong(Velmor::CMsg* pMsg);
    void OnConfigSave(Velmor::CMsg* pMsg);
    void OnDatabaseSave(Velmor::CMsg* pMsg);
    void OnDatabaseRead(Velmor::CMsg* pMsg);
    void OnEvtChargePointStopTransaction(Velmor::CMsg* pMsg);
    void OnEvtChargePointMeterValues(Velmor::CMsg* pMsg);
    // A badge presented to a unit in enrolment mode: entered in the site's
    // tag list ("Accepted") unless it is there already ("ConcurrentTx").
    void OnEvtChargePointAutorize(Velmor::CMsg* pMsg);
    void OnEvtChargePointVersionSwKlx2(Velmor::CMsg* pMsg);
    void OnProcessStopped(Velmor::CMsg* pMsg);
    // Someone changed the PPP configuration: it is sent to the modem.
    void OnModemSetConfig(Velmor::CMsg* pMsg);
    void OnEvtChargePointStartTransaction(Velmor::CMsg* pMsg);
    void OnEvtChargePointStatusNotification(Velmor::CMsg* pMsg);
    // A meter reading (seven 32-bit integers, CTic; m_iParam1 the period in
    // ms) for smart charging.
    void OnEvtChargePointTic(Velmor::CMsg* pMsg);
    // The charge points' set-points from the smart-charging record.
    void SmartChargingUpdate();

    // CModemLinkHandlers, on the modem and monitoring links' threads: a
    // modem frame is decoded into its field of the PPP record (or the
    // serving cell); the monitoring's request for a PPP reset is passed on
    // to the modem.
    void OnModemFrame(Velmor::socketFrame_t* pFrame) override;
    void OnCmdResetPPP(Velmor::socketFrame_t* pFrame) override;

    // Reads "/tmp/oeminfo" into the hardware record, the interfaces' MAC
    // addresses, the Wi-Fi defaults and the administrator passwords.
    void LoadIdentity();
    // The start-up line, at every log level.
    void LogStartupLine();

    // The program's version as text ("1.25").
    static std::string szGetVersion();

    // The site services, then the database and the hardware record, in the
    // order of their construction.
    CSocketClientConnectivity m_SocketConnectivity;
    CSocketClientMonitoring m_SocketMonitoring;
    // Given the database (constructed later, used only once started).
    CThreadSmartCharging m_ThreadSmartCharging;
    CThreadTic m_ThreadTic;
    CDMDataBase m_DMDataBase;
    DATA_MODEL::CDMHardware m_DMHardware;
    // The HTTP interface to the database (declared after it: it is destroyed
    // first).
    CHTTPServerSI m_HTTPServerSI;
    CThreadDiscoveryMaster m_ThreadDiscoveryMaster;
    Velmor::CProcess m_ProcessNTP;

protected:
    // Health of the site services beside the charge points: 0 when healthy.
    // The core has none of its own.
    virtual int iSiteServicesMonitoring();
    // True for the links of the site services (modem, monitoring), which the
    // core has none of: every other link event comes from a charge point.
    virtual bool bIsSiteServiceLink(const Velmor::CMsg* pMsg) const;
    // Runs fn with the charge point link that posted the message, holding
    // the charge point list's lock and then a guard on the link, so that the
    // link cannot be destroyed meanwhile. When the link has gone, or fn
    // throws, logs "CSocketClientChargePoint destroyed " and returns false.
    bool bWithChargePointLink(Velmor::CMsg* pMsg, const std::function<void(CSocketClientChargePoint&)>& fn);
    // The start-up steps of iInitInstance.
    int iSetUp();
    // Sleeps the monitoring period, ending early once the program stops or
    // is asked to (a termination signal waits for the signal loop).
    void WaitMonitoringPeriod();
    static bool bTerminationPending();
    void MakeDirectories();
    // Opens the outgoing firewall rule for the units' TCP port.
    void OpenChargePointPort();
    // The start-up steps of the site services.
    void ConfigureLocalLinks();
    void StartSiteServices();
    // Every 7th monitoring call (the first included): a discovery request,
    // the addresses read back from the system, and the first discovered unit
    // added when none is configured.
    void DiscoveryRound();
    // The modem's PPP configuration sent on the modem link, under the
    // application's lock and the database's.
    void SendConfigPPP();
    // Whether the message comes from that object (by its identity).
    static bool bFrom(const Velmor::CMsg* pMsg, const Velmor::CObject& object);

    // The start-up is complete: monitoring may begin.
    std::atomic<bool> m_bStarted;

private:
    // Set by iStop: the program is ending (also when it is still starting).
    std::atomic<bool> m_bStopRequested;
    // What the monitoring calls remember between them.
    std::mutex m_MonitoringLock;
    int m_iGraceS;
    bool m_bBootToValidate;
    int m_iLastSavedHour;
    // Monitoring calls left before the next discovery round.
    int m_iDiscoveryCountdown;
};
