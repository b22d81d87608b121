#include "app/CZoltManagerApp.h"

#include "app/ManagerVersion.h"
#include "app/StartupLine.h"
#include "chargepoints/CSocketClientChargePoint.h"
#include "chargepoints/CTic.h"
#include "shared/ChargePointInterface.h"
#include "shared/CSecretFiles.h"
#include "network/ModemInterface.h"
#include "ocpp/CWebSocketClient.h"

#include <libDataModel/CAuthorizeResponse.h>
#include <libDataModel/ZoltVersion.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CFileConfig.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/COriginGuard.h>
#include <libVelmor/CPath.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/NetworkHelpers.h>
#include <libVelmor/SocketFrame.h>
#include <libVelmor/StringUtils.h>
#include <libVelmor/VersionFW.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

using Velmor::CMsg;

namespace
{
const char* const PATH_CONFIG_FILE = "/var/zolt/conf/zolt-manager_config.conf";
const char* const PATH_OEMINFO = "/tmp/oeminfo";
const char* const PATH_WATCHDOG_FILE = "/tmp/watchdog/zolt-manager.wd";
const char* const PATH_START_PENDING_FILE = "/tmp/watchdog/StartPending.wd";
const char* const PATH_VALID_BOOT_FILE = "/tmp/private/update/ValidBoot.ind";

// The program's directories, created in this order, with the message that
// names each one when it cannot be made.
struct CDirectory
{
    const char* szPath;
    const char* szFailure;
};
const CDirectory g_aDirectories[] = {
    {"/tmp/watchdog/", "iMakeDirectory(PATH_WATCHDOG_DIR): %s"},
    {"/var/update/", "iMakeDirectory(PATH_VAR_UPDATE_DIR): %s"},
    {"/tmp/update/", "iMakeDirectory(PATH_TMP_UPDATE_DIR): %s"},
    {"/tmp/private/update/", "iMakeDirectory(PATH_TMP_PRIVATE_UPDATE_DIR): %s"},
    {"/var/zolt/conf/", "iMakeDirectory(PATH_CONF_DIR): %s"},
    {"/var/zolt/history/", "iMakeDirectory(PATH_HISTORY): %s"},
    {"/opt/zolt/www/zolt-manager/", "iMakeDirectory(PATH_WWW_DIR): %s"},
    {"/var/zolt/backlog/", "iMakeDirectory(PATH_BACKLOG): %s"},
    {"/var/zolt/tagHistory/", "iMakeDirectory(PATH_TAG_HISTORY): %s"},
};

// The message's data as text: up to its first NUL, never past its size.
std::string szMessageText(const CMsg* pMsg)
{
    if (!pMsg || !pMsg->m_pData || pMsg->m_iDataSize == 0) return std::string();
    const char* p = static_cast<const char*>(pMsg->m_pData);
    return std::string(p, strnlen(p, pMsg->m_iDataSize));
}

bool bTouch(const char* szPath)
{
    std::string szResolved = Velmor::CPath::szResolve(szPath);
    if (Velmor::bTouchFile(szResolved)) return true;
    VLOG(3, "touch %s failed", szResolved.c_str());
    return false;
}
} // namespace

CZoltManagerApp::CZoltManagerApp(Velmor::CObject* pParent, int argc, char** argv)
    : CCoreApp(pParent, argc, argv), m_SocketConnectivity(this, this), m_SocketMonitoring(this, this),
      m_ThreadSmartCharging(this, "threadSmartCharging", &m_DMDataBase), m_ThreadTic(this, "threadTic"), m_DMDataBase(this, "db", DATABASE_SIZE), m_DMHardware(this, "Hardware"),
      m_HTTPServerSI(this, "CHTTPServerSI", m_DMDataBase),
      m_ThreadDiscoveryMaster(this, "discoveryMaster", &m_DMDataBase), m_ProcessNTP(nullptr, "CProcess"),
      m_bStarted(false), m_bStopRequested(false), m_iGraceS(START_GRACE_S), m_bBootToValidate(true),
      m_iLastSavedHour(0), m_iDiscoveryCountdown(0)
{
    SetManagerIdentity();
    if (bIsParamArguments(argc, argv, "--version"))
    {
        printf("%s", szGetVersion().c_str());
        fflush(stdout);
        exit(0);
    }
    if (bIsParamArguments(argc, argv, "--lib-zolt-version"))
    {
        printf("%d.%d", static_cast<int>(DATA_MODEL::ZOLT_VERSION_MAJOR),
               static_cast<int>(DATA_MODEL::ZOLT_VERSION_MINOR));
        fflush(stdout);
        exit(0);
    }
    if (bIsParamArguments(argc, argv, "--http-password"))
    {
        // The installer's generated password, from the file the program
        // configuration names (readable by its owner only).
        Velmor::CFileConfig config;
        config.iLoad(Velmor::CPath::szResolve(PATH_CONFIG_FILE));
        exit(CHTTPServerSI::iPrintInstallerPassword(config));
    }
}

CZoltManagerApp::~CZoltManagerApp()
{
    RetireOrigin();
    iStop(true, false);
    // No handler may run on a half-destroyed application, and nothing may
    // post to its dispatcher once it has gone.
    m_callbackManager.iStop(true, false);
    if (Velmor::CObject::pGetCallbackManager() == &m_callbackManager)
        Velmor::CObject::SetEventManager(nullptr, nullptr);
    // The local links call this object's handlers: they end before any of
    // its members goes (a no-op when the shutdown stopped them already).
    m_SocketConnectivity.iStop(true, false);
    m_SocketMonitoring.iStop(true, false);
    m_ThreadDiscoveryMaster.iStop(true, false);
    m_ThreadTic.iStop(true, false);
    m_ThreadSmartCharging.iStop(true, false);
    m_ProcessManager.RemoveProcess(&m_ProcessNTP);
}

std::string CZoltManagerApp::szGetVersion()
{
    return Velmor::string_format("%d.%d", _VersionFW.version >> 8, _VersionFW.version & 0xFF);
}

// ---- start-up ----

void CZoltManagerApp::MakeDirectories()
{
    for (const CDirectory& d : g_aDirectories)
    {
        std::string szPath = Velmor::CPath::szResolve(d.szPath);
        if (Velmor::iMakeDirectory(szPath, 0777) != 0) VLOG(3, d.szFailure, szPath.c_str());
    }
}

int CZoltManagerApp::iInitInstance()
{
    // The program runs from the start of its set-up: a signal that the
    // signal loop takes meanwhile (a child process that ended) must not end
    // it. A set-up that fails clears the flag again, which ends the loop.
    m_bRun = !m_bStopRequested;
    int iRet = iSetUp();
    if (iRet != 0)
    {
        m_bRun = false;
        return iRet;
    }
    m_bStarted = true;
    return 0;
}

int CZoltManagerApp::iSetUp()
{
    MakeDirectories();
    GetFileConfig().SetFilename(Velmor::CPath::szResolve(PATH_CONFIG_FILE));
    int iRet = CCoreApp::iInitInstance();
    if (iRet != 0) return iRet;
    Velmor::CLogger::GetLogger().iSetLogLevel(&GetFileConfig());
    iRet = iInitCallback();
    if (iRet == 0) iRet = iInitFileNotification();
    if (iRet != 0) return iRet;
    ConfigureLocalLinks();

    OnDatabaseRead(nullptr);
    LoadIdentity();
    StartSiteServices();
    {
        Velmor::CRecursiveLockGuard lock(m_DMDataBase.GetLock());
        CDMVersion& version = m_DMDataBase.m_DMVersion;
        version.m_HwMaster.SetVal("1.0");
        version.m_SwMaster.SetVal(szGetVersion());
        version.m_HwKlx2.SetVal("-.--");
        version.m_SwKlx2.SetVal("-.--");
    }
    OpenChargePointPort();
    CSecretFiles::Configure(GetFileConfig());
    m_DMDataBase.m_DMConfig.ConfigureConnections(GetFileConfig());
    m_DMDataBase.m_DMConfig.m_DMListChargePoint.CreateThread();
    m_ThreadDiscoveryMaster.Configure(GetFileConfig());
    if (m_ThreadDiscoveryMaster.iCreateThread(false, 30000) != 0) VLOG(3, "discovery thread not started");
    Velmor::CClock::SleepMs(START_SETTLE_MS);
    {
        // Smart charging counts the meter as read from now on (it would
        // otherwise fall back on its recovery limits at once).
        Velmor::CRecursiveLockGuard lock(m_DMDataBase.GetLock());
        m_DMDataBase.m_DMConfig.m_DMSmartCharging.m_bTicUpdated.SetVal(time(nullptr));
    }
    GetFileConfig().iSave();
    LogStartupLine();
    return 0;
}

void CZoltManagerApp::LogStartupLine()
{
    Velmor::CFileConfig& config = GetFileConfig();
    CStartupFacts facts;
    facts.szVersion = szGetVersion();
    facts.szRoot = Velmor::CPath::bIsOffDevice() ? Velmor::CPath::szGetRoot() : "/";
    facts.szConfigFile = config.pszGetFilename() ? config.pszGetFilename() : "";
    facts.iHttpPort = config.iGetParameter("PORT_HTTP", CHTTPServerSI::HTTP_PORT_DEFAULT, 0, 65535);
    facts.bInterfaceProtected = m_HTTPServerSI.bIsProtected();
    {
        Velmor::CRecursiveLockGuard dbLock(m_DMDataBase.GetLock());
        DATA_MODEL::CDMListChargePoint& list = m_DMDataBase.m_DMConfig.m_DMListChargePoint;
        Velmor::CRecursiveLockGuard listLock(list.GetLock());
        facts.iUnits = list.iGetSize();
        for (int i = 0; i < list.iGetSize(); i++)
        {
            CDMConfigChargePoint* pRecord = list.pGetElementAt(i);
            if (!pRecord || !pRecord->m_ConfigOCPP.m_Enable.iGetVal()) continue;
            const CParamOCPP& ocpp = pRecord->m_ConfigOCPP;
            facts.aszCentralSystems.push_back(szCentralSystemUrl(ocpp.m_ModeSecure.iGetVal(), ocpp.m_Url.szGetVal(),
                                                                 ocpp.m_Port.iGetVal(), ocpp.m_Path.szGetVal()));
        }
    }
    // Written at every log level, as a notice: the installer's first check.
    VLOG_ALWAYS(5, "%s", szStartupLine(facts).c_str());
}

void CZoltManagerApp::ConfigureLocalLinks()
{
    Velmor::CFileConfig& config = GetFileConfig();
    int iPort = config.iGetParameter("PORT_TCP_DM_MODEM", DEFAULT_PORT_TCP_DM_MODEM, 1, 65535);
    m_SocketConnectivity.Configure(iPort, LOCAL_LINK_CAPACITY, "localhost");
    VLOG(6, "PORT_TCP_DM_MODEM: %d", iPort);
    iPort = config.iGetParameter("PORT_TCP_DM_MONITORING", DEFAULT_PORT_TCP_DM_MONITORING, 1, 65535);
    m_SocketMonitoring.Configure(iPort, LOCAL_LINK_CAPACITY, "localhost");
    VLOG(6, "PORT_TCP_DM_MONITORING: %d", iPort);
}

void CZoltManagerApp::StartSiteServices()
{
    CDMConfigNetwork& network = CDMConfig::m_DMConfigNetwork;
    {
        // The network configuration as stored, applied to the system.
        Velmor::CRecursiveLockGuard lock(m_DMDataBase.GetLock());
        network.m_DMWifi.iUpdateConfiguration(false);
        network.m_DMEthernet.iUpdateConfiguration(false);
        network.m_DMConfigDns.iUpdateConfiguration(false);
        network.m_DMNtpClient.iUpdateConfiguration(false);
        network.iUpdateRouteConfiguration();
    }
    {
        Velmor::CRecursiveLockGuard lock(m_DMDataBase.m_DMConfig.m_ListDiscovery.GetLock());
        m_DMDataBase.m_DMConfig.m_ListDiscovery.Reset();
    }
    m_ProcessManager.AddNewProcess(&m_ProcessNTP);
    if (m_SocketConnectivity.iCreateThread(false, 30000) != 0) VLOG(3, "modem link thread not started");
    if (m_SocketMonitoring.iCreateThread(false, 30000) != 0) VLOG(3, "monitoring link thread not started");
    m_HTTPServerSI.Configure(GetFileConfig());
    if (m_HTTPServerSI.iCreateThread(false, 30000) != 0) VLOG(3, "HTTP server thread not started");

    Velmor::CFileConfig& config = GetFileConfig();
    std::string szMeter = config.szGetParameter("PORT_COM_METER", "/dev/ttyUSB0");
    m_ThreadTic.Configure(0, TIC_CAPACITY, szMeter.c_str());
    int iSpeed = config.iGetParameter("SPEED_COM_METER_", Velmor::SERIAL_DEFAULT_SPEED, 0, 0x7FFFFFFF);
    if (iSpeed != m_ThreadTic.iGetSpeed() && m_ThreadTic.iSetSpeed(iSpeed) != 0)
        VLOG(3, "SPEED_COM_METER_: %d refused", iSpeed);
    if (m_ThreadTic.iCreateThread(false, 30000) != 0) VLOG(3, "TIC thread not started");
    if (m_ThreadSmartCharging.iCreateThread(false, 30000) != 0) VLOG(3, "smart-charging thread not started");
}

int CZoltManagerApp::iInitFileNotification()
{
    return 0;
}

void CZoltManagerApp::OpenChargePointPort()
{
    // The port the links will use (the configuration may move it).
    CWebSocketClient::AddFirewallRule(GetFileConfig().iGetParameter(
        "PORT_TCP_DM_CHARGEPOINT", CSocketClientChargePoint::m_iDefautPortTcp, 1, 65535));
}

void CZoltManagerApp::LoadIdentity()
{
    Velmor::CFileConfig identity;
    identity.iLoad(Velmor::CPath::szResolve(PATH_OEMINFO));
    Velmor::CRecursiveLockGuard lock(m_DMDataBase.GetLock());
    CDMConfigNetwork& network = CDMConfig::m_DMConfigNetwork;
    CParamUserAdmin& admin = m_DMDataBase.m_DMConfig.m_ParamUserAdmin;
    m_DMHardware.m_AdsId.SetVal("");
    m_DMHardware.m_HardwareVersion.SetVal(identity.szGetParameter("hardware_version", "1.0"));
    m_DMHardware.m_Manufacturer.SetVal(identity.szGetParameter("manufacturer", "TAVOLS"));
    m_DMHardware.m_ManufacturingDate.SetVal(
        identity.szGetParameter("manufacturing_date", "2022-01-01T10:00:00Z"));
    m_DMHardware.m_SerialNumber.SetVal(identity.szGetParameter("serial_number", "xxxx"));
    network.m_DMEthernet.m_MacAddress.SetVal(identity.szGetParameter("mac_address_0", "xx:xx:xx:xx:xx:xx"));
    std::string szHotspot = identity.szGetParameter("mac_address_1", "xx:xx:xx:xx:xx:xx");
    std::string szClient = identity.szGetParameter("mac_address_2", "xx:xx:xx:xx:xx:xx");
    network.m_DMWifi.m_MacAddress.SetVal("Hotspot : " + szHotspot + " / Client : " + szClient);
    std::string szSsid = identity.szGetParameter("ssid", "ssid_pool");
    if (network.m_DMWifi.m_SSID.szGetVal().empty()) network.m_DMWifi.m_SSID.SetVal(szSsid);
    std::string szKey = identity.szGetParameter("wpa_password", "bluefern");
    if (network.m_DMWifi.m_Key.szGetVal().empty()) network.m_DMWifi.m_Key.SetVal(szKey);
    admin.m_RecoveryPasswordAdmin.SetVal(identity.szGetParameter("recovery_password", "wlrga-8181-20-29"));
    std::string szPassword = identity.szGetParameter("user_password", "wlrga-8181-20-29");
    if (admin.m_PasswordAdmin.szGetVal().empty()) admin.m_PasswordAdmin.SetVal(szPassword);
}

int CZoltManagerApp::iInitCallback()
{
    int iRet = CCoreApp::iInitCallback();
    if (iRet != 0) return iRet;
    typedef void (CZoltManagerApp::*Handler)(CMsg*);
    const struct
    {
        uint32_t iEvent;
        Handler handler;
    } rows[] = {
        {Velmor::EVT_COM_CONNECTED, &CZoltManagerApp::OnSocketConnected},
        {Velmor::EVT_COM_DISCONNECTED, &CZoltManagerApp::OnSocketDisconnected},
        {Velmor::EVT_COM_PING, &CZoltManagerApp::OnSocketPing},
        {Velmor::EVT_COM_PONG, &CZoltManagerApp::OnSocketPong},
        {Velmor::EVT_CONFIG_SAVE, &CZoltManagerApp::OnConfigSave},
        {Velmor::EVT_DATABASE_READ, &CZoltManagerApp::OnDatabaseRead},
        {Velmor::EVT_DATABASE_SAVE, &CZoltManagerApp::OnDatabaseSave},
        {Velmor::EVT_PROCESS_STOPPED, &CZoltManagerApp::OnProcessStopped},
        {CMD_MODEM_SET_CONFIG_PPP, &CZoltManagerApp::OnModemSetConfig},
        {EVT_CHARGEPOINT_StartTransaction, &CZoltManagerApp::OnEvtChargePointStartTransaction},
        {EVT_CHARGEPOINT_StatusNotification, &CZoltManagerApp::OnEvtChargePointStatusNotification},
        {EVT_CHARGEPOINT_Tic, &CZoltManagerApp::OnEvtChargePointTic},
        {EVT_CHARGEPOINT_StopTransaction, &CZoltManagerApp::OnEvtChargePointStopTransaction},
        {EVT_CHARGEPOINT_MeterValues, &CZoltManagerApp::OnEvtChargePointMeterValues},
        {EVT_CHARGEPOINT_Authorize, &CZoltManagerApp::OnEvtChargePointAutorize},
        {EVT_CHARGEPOINT_VersionSwKlx2, &CZoltManagerApp::OnEvtChargePointVersionSwKlx2},
    };
    for (const auto& row : rows)
        m_callbackManager.pAddCallback(row.iEvent,
                                       new Velmor::CSlotCallback<CZoltManagerApp>(this, row.handler));
    return m_callbackManager.iCreateThread(false, 30000);
}

// ---- run and stop ----

int CZoltManagerApp::iRunThread()
{
    m_bRun = true;
    // A stop asked for while the program was starting must not be lost.
    if (m_bStopRequested) m_bRun = false;
    m_ThreadDiscoveryMaster.SendCmdDiscovery();
    while (m_bRun)
        iMonitoring();
    m_bRun = false;
    return 0;
}

int CZoltManagerApp::iStop(bool bWait, bool bForce)
{
    m_bStopRequested = true;
    if (!bWait || bForce) return CCoreApp::iStop(bWait, bForce);
    // The application thread saves the database on its way out: it is waited
    // for until it has ended, never cancelled (each step of its shutdown is
    // bounded by the stops of the threads it ends).
    m_bRunDynWait = false;
    m_bRun = false;
    WakeDynWait();
    if (m_StopLock.iTryLock(0) != 0) return 0;
    pthread_t tid = m_threadId.load();
    if (tid != 0 && !pthread_equal(tid, pthread_self()))
    {
        pthread_join(tid, nullptr);
        m_threadId = 0;
    }
    m_StopLock.UnLock();
    return 0;
}

int CZoltManagerApp::iExitInstance()
{
    m_callbackManager.iStop(true, false);
    m_fileNotification.iStop(true, false);
    m_SocketConnectivity.iStop(true, false);
    m_SocketMonitoring.iStop(true, false);
    m_ThreadTic.iStop(true, false);
    m_ThreadSmartCharging.iStop(true, false);
    m_ThreadDiscoveryMaster.iStop(true, false);
    {
        Velmor::CRecursiveLockGuard lock(m_DMDataBase.m_DMConfig.m_ListDiscovery.GetLock());
        m_DMDataBase.m_DMConfig.m_ListDiscovery.Reset();
    }
    m_HTTPServerSI.iStop(true, false);
    m_DMDataBase.m_DMConfig.m_DMListChargePoint.StopThread();
    m_ProcessManager.StopAll(true);
    OnDatabaseSave(nullptr);
    return CCoreApp::iExitInstance();
}

// ---- monitoring ----

bool CZoltManagerApp::bTerminationPending()
{
    // The termination signals are blocked in every thread and wait for the
    // signal loop: pending means the program has been asked to end.
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGQUIT) == 1;
}

void CZoltManagerApp::WaitMonitoringPeriod()
{
    pthread_t self = pthread_self();
    if (m_threadId.load() != 0 && pthread_equal(self, m_threadId.load()))
    {
        // The application thread sleeps the whole period: a stop wakes it.
        m_bRunDynWait = true;
        bDynWaitMs(MONITORING_PERIOD_MS, [this]() { return m_bStopRequested.load(); });
        return;
    }
    // The signal loop's thread (a non-terminating signal) also looks every
    // second for a termination that waits for it.
    for (int i = 0; i < MONITORING_PERIOD_MS / 1000 && !m_bStopRequested && !bTerminationPending(); i++)
        Velmor::CClock::SleepMs(1000);
}

int CZoltManagerApp::iSiteServicesMonitoring()
{
    int iReturn = m_SocketConnectivity.iMonitoring() + m_SocketMonitoring.iMonitoring();
    bool bRound;
    {
        std::lock_guard<std::mutex> lock(m_MonitoringLock);
        bRound = --m_iDiscoveryCountdown < 0;
        if (bRound) m_iDiscoveryCountdown = DISCOVERY_ROUND_CALLS;
    }
    if (bRound) DiscoveryRound();
    return iReturn;
}

void CZoltManagerApp::DiscoveryRound()
{
    m_ThreadDiscoveryMaster.SendCmdDiscovery();

    // The addresses the system has now (read outside the database's lock:
    // each runs a command or asks the kernel).
    CDMConfigNetwork& network = CDMConfig::m_DMConfigNetwork;
    // A read that fails or finds nothing leaves the record as it is: the
    // configured servers and static addresses must not be wiped by it.
    std::string szDns1, szDns2, szEthAddress, szEthMask, szWifiAddress, szWifiMask;
    bool bDns = Velmor::iGetDns(&szDns1, &szDns2) == 0 && !szDns1.empty();
    bool bEth = Velmor::iGetIp(DATA_MODEL::CDMEthernet::m_szInterface, szEthAddress, szEthMask) == 0;
    bool bWifi, bAccessPoint;
    {
        Velmor::CRecursiveLockGuard lock(m_DMDataBase.GetLock());
        bWifi = network.m_DMWifi.m_Enable.iGetVal();
        bAccessPoint = network.m_DMWifi.m_ModeAccesPoint.iGetVal();
    }
    if (bWifi) bWifi = Velmor::iGetIp(bAccessPoint ? "ap0" : "wlan0", szWifiAddress, szWifiMask) == 0;

    bool bSave = false;
    {
        Velmor::CRecursiveLockGuard lock(m_DMDataBase.GetLock());
        if (bDns)
        {
            network.m_DMConfigDns.m_Dns1 = szDns1;
            network.m_DMConfigDns.m_Dns2 = szDns2;
        }
        if (bEth)
        {
            network.m_DMEthernet.m_IpV4Address.m_Address = szEthAddress;
            network.m_DMEthernet.m_IpV4Address.m_Subnet = szEthMask;
        }
        if (bWifi)
        {
            network.m_DMWifi.m_IpV4Address.m_Address = szWifiAddress;
            network.m_DMWifi.m_IpV4Address.m_Subnet = szWifiMask;
        }

        // With no unit configured yet, the first unit discovered is taken.
        DATA_MODEL::CDMListChargePoint& chargePoints = m_DMDataBase.m_DMConfig.m_DMListChargePoint;
        DATA_MODEL::CDMListConfigKLX2& discovered = m_DMDataBase.m_DMConfig.m_ListDiscovery;
        // Lock order of the discovery thread: the database, the discovery
        // list, the charge point list.
        Velmor::CRecursiveLockGuard discoveredLock(discovered.GetLock());
        Velmor::CRecursiveLockGuard chargePointsLock(chargePoints.GetLock());
        if (chargePoints.iGetSize() == 0)
        {
            for (int i = 0; i < discovered.iGetSize(); i++)
            {
                DATA_MODEL::CConfigKLX2* pDesc = discovered.pGetElementAt(i);
                if (!pDesc) continue;
                chargePoints.iAddConfigChargePoint(pDesc);
                break;
            }
            bSave = chargePoints.iGetSize() != 0;
        }
    }
    if (bSave) OnDatabaseSave(nullptr);
}

int CZoltManagerApp::iMonitoring()
{
    // Called by the signal loop before the set-up is complete: nothing is
    // watched yet, and the boot must not be validated before it is.
    if (!m_bStarted) return 0;
    WaitMonitoringPeriod();
    if (m_bStopRequested || bTerminationPending()) return 0;
    {
        std::lock_guard<std::mutex> lock(m_MonitoringLock);
        if (m_iGraceS > 0) m_iGraceS -= MONITORING_PERIOD_MS / 1000;
    }
    m_DMDataBase.m_DMConfig.m_DMListChargePoint.iMonitoring();

    time_t now = Velmor::CClock::tNow();
    struct tm utc;
    gmtime_r(&now, &utc);
    bool bSave = false;
    {
        std::lock_guard<std::mutex> lock(m_MonitoringLock);
        if (utc.tm_hour != m_iLastSavedHour)
        {
            m_iLastSavedHour = utc.tm_hour;
            bSave = true;
        }
    }
    if (bSave) OnDatabaseSave(nullptr);

    int iReturn = iSiteServicesMonitoring();
    // Site services: the periodic discovery work is done here.

    bool bValidateBoot = false;
    bool bInGrace;
    {
        std::lock_guard<std::mutex> lock(m_MonitoringLock);
        bInGrace = m_iGraceS > 0;
        if (iReturn == 0)
        {
            bValidateBoot = m_bBootToValidate;
            m_bBootToValidate = false;
        }
    }
    if (iReturn == 0)
    {
        bTouch(PATH_WATCHDOG_FILE);
        if (bValidateBoot) bTouch(PATH_VALID_BOOT_FILE);
    }
    else if (bInGrace)
    {
        bTouch(PATH_START_PENDING_FILE);
        iReturn = 0;
    }
    else
        VLOG(3, "iReturn: %d", iReturn);
    return iReturn;
}

// ---- event handlers ----

bool CZoltManagerApp::bFrom(const CMsg* pMsg, const Velmor::CObject& object)
{
    return pMsg && pMsg->m_iOriginId == object.iGetObjectId();
}

bool CZoltManagerApp::bIsSiteServiceLink(const CMsg* pMsg) const
{
    return bFrom(pMsg, m_SocketConnectivity) || bFrom(pMsg, m_SocketMonitoring);
}

// The name of a local link in the log, or null for another origin.
static const char* pszLocalLinkName(const CMsg* pMsg, const Velmor::CObject& modem,
                                    const Velmor::CObject& monitoring)
{
    if (pMsg && pMsg->m_iOriginId == modem.iGetObjectId()) return "m_SocketConnectivity";
    if (pMsg && pMsg->m_iOriginId == monitoring.iGetObjectId()) return "m_SocketMonitoring";
    return nullptr;
}

bool CZoltManagerApp::bWithChargePointLink(CMsg* pMsg,
                                           const std::function<void(CSocketClientChargePoint&)>& fn)
{
    // The list's lock first, then the guard: whoever destroys a link does so
    // under the list's lock, and waits for the guard to go.
    Velmor::CRecursiveLockGuard lock(m_DMDataBase.m_DMConfig.m_DMListChargePoint.GetLock());
    if (!lock.bLocked()) return false;
    try
    {
        Velmor::COriginGuard guard(pMsg);
        CSocketClientChargePoint* pLink = guard.pGet<CSocketClientChargePoint>();
        if (pLink)
        {
            fn(*pLink);
            return true;
        }
        if (guard.pGetObject())
        {
            VLOG(7, "event %u from %s ignored: not a charge point link", pMsg ? pMsg->m_iEventId : 0u,
                 guard.pGetObject()->szGetLabel().c_str());
            return false;
        }
    }
    catch (const std::exception& e)
    {
        VLOG(7, "%s", e.what());
    }
    VLOG(3, "CSocketClientChargePoint destroyed ");
    return false;
}

void CZoltManagerApp::OnSocketConnected(CMsg* pMsg)
{
    if (!pMsg) return;
    if (const char* pszLink = pszLocalLinkName(pMsg, m_SocketConnectivity, m_SocketMonitoring))
    {
        VLOG(6, "%s connected", pszLink);
        // The modem learns the PPP configuration from the manager.
        if (bFrom(pMsg, m_SocketConnectivity)) SendConfigPPP();
        return;
    }
    // The link settles for a second, then its own worker sends the unit its
    // configuration: the dispatcher goes on at once, and the units of a
    // site that connect together are configured together. Only a guard on
    // the link: scheduling waits for nothing, so the list's lock (held while
    // a whole site's links start) is not needed.
    try
    {
        Velmor::COriginGuard guard(pMsg);
        if (CSocketClientChargePoint* pLink = guard.pGet<CSocketClientChargePoint>())
        {
            pLink->ScheduleConfiguration(&m_DMDataBase.m_DMConfig.m_DMListChargePoint, LINK_SETTLE_MS);
            return;
        }
        if (guard.pGetObject()) return;
    }
    catch (const std::exception& e)
    {
        VLOG(7, "%s", e.what());
    }
    VLOG(3, "CSocketClientChargePoint destroyed ");
}

void CZoltManagerApp::OnSocketDisconnected(CMsg* pMsg)
{
    if (!pMsg) return;
    if (const char* pszLink = pszLocalLinkName(pMsg, m_SocketConnectivity, m_SocketMonitoring))
        VLOG(6, "%s disconnected", pszLink);
    else
        VLOG(6, "m_WebSocketOCPP disconnected");
}

void CZoltManagerApp::OnSocketPing(CMsg* pMsg)
{
    if (!pMsg) return;
    if (const char* pszLink = pszLocalLinkName(pMsg, m_SocketConnectivity, m_SocketMonitoring))
        VLOG(6, "%s ping", pszLink);
    else
        VLOG(6, "mSocketChargePoint ping");
}

void CZoltManagerApp::OnSocketPong(CMsg* pMsg)
{
    if (!pMsg) return;
    if (const char* pszLink = pszLocalLinkName(pMsg, m_SocketConnectivity, m_SocketMonitoring))
        VLOG(6, "%s pong", pszLink);
    else
        VLOG(6, "mSocketChargePoint pong");
}

void CZoltManagerApp::OnConfigSave(CMsg*)
{
    Velmor::CLogger::GetLogger().iGetLogLevel(&GetFileConfig());
    GetFileConfig().iSave();
}

void CZoltManagerApp::OnDatabaseSave(CMsg*)
{
    m_DMDataBase.iSaveAll();
}

void CZoltManagerApp::OnDatabaseRead(CMsg*)
{
    static const char* const aszSource[] = {"binary file", "backup", "JSON store", "defaults"};
    CDMDataBase::eLoadSource source = m_DMDataBase.LoadAtStartup();
    VLOG(6, "database read from its %s", aszSource[source]);
}

void CZoltManagerApp::OnEvtChargePointStopTransaction(CMsg*) {}

void CZoltManagerApp::OnEvtChargePointMeterValues(CMsg*) {}

void CZoltManagerApp::OnEvtChargePointAutorize(CMsg* pMsg)
{
    std::string szIdTag = szMessageText(pMsg);
    if (szIdTag.empty())
    {
        VLOG(3, "authorisation without an identifier ignored");
        return;
    }
    DATA_MODEL::CAuthorizeResponse response(nullptr, "CAuthorizeResponse");
    auto& status = response.m_IdTagInfo.m_Status;
    {
        Velmor::CRecursiveLockGuard lock(m_DMDataBase.GetLock());
        DATA_MODEL::CDMContainerIdTagInfo& tags = m_DMDataBase.m_DMIdTagInfoList;
        if (tags.pFindIdTag(szIdTag.c_str()))
            status.SetVal(
                DATA_MODEL::CDMIdTagInfo::pszIdTagInfoStatus[DATA_MODEL::CDMIdTagInfo::eConcurrentTx]);
        else
        {
            status.SetVal(DATA_MODEL::CDMIdTagInfo::pszIdTagInfoStatus[DATA_MODEL::CDMIdTagInfo::eAccepted]);
            tags.pAddIdTag(szIdTag.c_str(), 0, "", status.szGetVal().c_str());
        }
    }
    bWithChargePointLink(pMsg,
                         [&response](CSocketClientChargePoint& link)
                         {
                             if (link.iWriteObject(EVT_CHARGEPOINT_Authorize, &response, 0, 0, 0, 0) < 1)
                                 VLOG(3, "ECHEC");
                         });
}

void CZoltManagerApp::OnEvtChargePointVersionSwKlx2(CMsg* pMsg)
{
    Velmor::CRecursiveLockGuard lock(m_DMDataBase.GetLock());
    m_DMDataBase.m_DMVersion.m_HwKlx2.SetVal("1.0");
    m_DMDataBase.m_DMVersion.m_SwKlx2.SetVal(szMessageText(pMsg));
}

void CZoltManagerApp::OnProcessStopped(CMsg* pMsg)
{
    if (bFrom(pMsg, m_ProcessNTP)) VLOG(4, "NTP is Stopped");
}

void CZoltManagerApp::SendConfigPPP()
{
    // The modem handlers write the record under the application's lock, the
    // HTTP interface under the database's: both are held while it is sent.
    Velmor::CRecursiveLockGuard appLock(m_RecursiveLock);
    Velmor::CRecursiveLockGuard dbLock(m_DMDataBase.GetLock());
    if (m_SocketConnectivity.iSendConfigPPP(CDMConfig::m_DMConfigNetwork.m_DMPPP) < 0)
        VLOG(6, "PPP configuration not sent: the modem link is down");
}

void CZoltManagerApp::OnModemSetConfig(CMsg*)
{
    SendConfigPPP();
}

void CZoltManagerApp::OnEvtChargePointStartTransaction(CMsg*)
{
    SmartChargingUpdate();
}

void CZoltManagerApp::OnEvtChargePointStatusNotification(CMsg*)
{
    SmartChargingUpdate();
}

void CZoltManagerApp::SmartChargingUpdate()
{
    // The list's own cycle lock keeps it from overlapping the smart-charging
    // thread's cycle; the record is the database's.
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    m_DMDataBase.m_DMConfig.m_DMListChargePoint.SmartChargingUpdate(m_DMDataBase.m_DMConfig.m_DMSmartCharging);
}

void CZoltManagerApp::OnEvtChargePointTic(CMsg* pMsg)
{
    // A message shorter than a whole reading is ignored as one without data.
    if (!pMsg || !pMsg->m_pData || pMsg->m_iDataSize < sizeof(CTic)) return;
    CTic tic;
    memcpy(&tic, pMsg->m_pData, sizeof(tic));
    Velmor::CRecursiveLockGuard lock(m_DMDataBase.GetLock());
    CDMSmartCharging& sc = m_DMDataBase.m_DMConfig.m_DMSmartCharging;
    bool bOffPeak = tic.m_iModeHC != 0;
    sc.m_bStateHC = bOffPeak;
    sc.m_iDelay_ms = static_cast<int>(pMsg->m_iParam1);
    if (sc.m_MeterInterface.szGetVal() == CDMSmartCharging::pszMeterInterface[CDMSmartCharging::eTic])
    {
        Velmor::CDMUInt* apMax[3] = {&sc.m_CurrentMaxHP_L1, &sc.m_CurrentMaxHP_L2, &sc.m_CurrentMaxHP_L3};
        if (bOffPeak)
        {
            apMax[0] = &sc.m_CurrentMaxHC_L1;
            apMax[1] = &sc.m_CurrentMaxHC_L2;
            apMax[2] = &sc.m_CurrentMaxHC_L3;
        }
        const int32_t aiMax[3] = {tic.m_iCurrentMaxPhase1, tic.m_iCurrentMaxPhase2, tic.m_iCurrentMaxPhase3};
        for (int i = 0; i < 3; i++)
            if (aiMax[i] > 0) apMax[i]->SetVal(static_cast<unsigned int>(aiMax[i]));
    }
    sc.m_CurrentConsumed_L1.SetVal(tic.m_iCurrentPhase1);
    sc.m_CurrentConsumed_L2.SetVal(tic.m_iCurrentPhase2);
    sc.m_CurrentConsumed_L3.SetVal(tic.m_iCurrentPhase3);
    sc.m_bTicUpdated.SetVal(time(nullptr));
}

// ---- the local links' frames (on their threads) ----

void CZoltManagerApp::OnModemFrame(Velmor::socketFrame_t* pFrame)
{
    if (!pFrame) return;
    // The application's lock serialises the modem handlers; the database's
    // keeps the HTTP interface from reading a field half written.
    Velmor::CRecursiveLockGuard appLock(m_RecursiveLock);
    Velmor::CRecursiveLockGuard dbLock(m_DMDataBase.GetLock());
    int iRet = CDMConfig::m_DMConfigNetwork.iApplyModemFrame(*pFrame);
    if (iRet != 0) VLOG(3, "modem frame %u not decoded: %d", pFrame->hdr.command, iRet);
}

void CZoltManagerApp::OnCmdResetPPP(Velmor::socketFrame_t*)
{
    if (m_SocketConnectivity.iResetPPP() < 0) VLOG(3, "PPP reset not sent: the modem link is down");
}
