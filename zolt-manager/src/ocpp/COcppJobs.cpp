#include "ocpp/COcppJobs.h"

#include "ocpp/CFirmwareLocation.h"
#include "ocpp/COcppExchange.h"
#include "ocpp/CTransferCommand.h"
#include "ocpp/CUpdateFilesLock.h"
#include "shared/CSecretFiles.h"
#include "shared/ChargePointInterface.h"

#include <libDataModel/CDiagnosticsStatusNotificationRequest.h>
#include <libDataModel/CDiagnosticsStatusNotificationResponse.h>
#include <libDataModel/CFirmwareStatusNotificationRequest.h>
#include <libDataModel/CGetDiagnosticsRequest.h>
#include <libDataModel/CGetDiagnosticsResponse.h>
#include <libDataModel/CUpdateFirmwareRequest.h>
#include <libDataModel/CUpdateFirmwareResponse.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CPath.h>
#include <libVelmor/CProcess.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/DateTimeText.h>
#include <libVelmor/FwErrors.h>

#include <cctype>
#include <cstring>

namespace
{
// The files of firmware jobs, shared by every charge point of the box.
const char* const PATH_TMP = "/tmp/";
const char* const PATH_UPDATE = "/var/update/";
const char* const FILE_UNIT_FIRMWARE = "KLX2.sfb";
const char* const FILE_LED_FIRMWARE = "ledmatrix.bin";
const char* const FILE_BOX_UPDATE = "update.zip";
// Where a unit takes its firmware and its LED matrix's.
const char* const URI_UNIT_FIRMWARE = "/update/KLX2_api_rest";
const char* const URI_LED_FIRMWARE = "/update/matrice_led_api_rest";
// The pause after a diagnostics upload.
const long DIAGNOSTICS_PAUSE_MS = 5000;

// The text a job message carries (up to its first NUL).
std::string szMessageText(const Velmor::CMsg* pMsg)
{
    if (!pMsg || !pMsg->m_pData) return std::string();
    std::string szText(static_cast<const char*>(pMsg->m_pData), pMsg->m_iDataSize);
    return szText.substr(0, szText.find('\0'));
}

// A path the system builds itself, placed into a command as it is: only
// letters, digits and "/._+-" (anything else is refused, never quoted, since
// some commands hand it to a second shell through `at`).
bool bIsPlainPath(const std::string& szPath)
{
    if (szPath.empty()) return false;
    for (char c : szPath)
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr("/._+-", c)) return false;
    return true;
}
} // namespace

COcppJobs::COcppJobs(COcppExchange& session)
    : m_Session(session), m_callbackManager(&session, "CCallbackManager"), m_bJobRefusedLogged(false)
{
    m_callbackManager.pAddCallback(
        EVT_CHARGEPOINT_FirmwareUpdate,
        new Velmor::CSlotCallback<COcppJobs>(this, &COcppJobs::OnFirmwareUpdateAsync));
    m_callbackManager.pAddCallback(
        EVT_CHARGEPOINT_GetDiagnostics,
        new Velmor::CSlotCallback<COcppJobs>(this, &COcppJobs::OnGetDiagnosticsAsync));
}

void COcppJobs::Open()
{
    // The jobs' worker starts with the first job (most sessions never
    // have one: a thread that only waits would cost its stack for
    // nothing).
    std::lock_guard<std::mutex> lock(m_JobWorkerLock);
    m_bJobsOpen = true;
}

void COcppJobs::CloseAndStop()
{
    {
        std::lock_guard<std::mutex> lock(m_JobWorkerLock);
        m_bJobsOpen = false;
    }
    m_callbackManager.iStop(true, false);
}

// ---- on the receive thread ----

// A request of a worker's job that does not decode is answered here, at
// once, rather than after the worker's current job.
bool COcppJobs::bAnsweredUndecodable(DATA_MODEL::CMessageOCPP& request, const unsigned char* pFrame)
{
    Json::Value root;
    return request.DecodeJson(root, reinterpret_cast<const char*>(pFrame)) != 0 &&
           COcppExchange::bAnswersCallErrors() && m_Session.bAnswerDecodeFault(request);
}

bool COcppJobs::bPostJob(uint32_t iEvent, unsigned char* pFrame)
{
    // Only this thread posts jobs: the queue cannot grow between the check
    // and the post.
    if (!m_callbackManager.bAcceptsMoreFrom(m_Session.iGetObjectId(), QUEUE_MAX + 1, QUEUE_BYTES_MAX))
        return false;
    const char* szFrame = reinterpret_cast<const char*>(pFrame);
    uint32_t iSize = szFrame ? static_cast<uint32_t>(strlen(szFrame)) : 0;
    {
        // Started here for the first job, unless the session is ending (its
        // exit stops the worker, which must not start again after it). The
        // start waits until the worker's run loop runs: a stop that came
        // before it began would be lost, and the session's exit would wait
        // for the join to time out.
        std::lock_guard<std::mutex> lock(m_JobWorkerLock);
        if (m_bJobsOpen && !m_callbackManager.bIsRunning()) m_callbackManager.iCreateThread(true, 30000);
    }
    m_callbackManager.iPost(&m_Session, iEvent, 0, 0, szFrame, iSize, 0);
    m_bJobRefusedLogged = false;
    return true;
}

void COcppJobs::LogJobRefused(const char* szAction)
{
    if (m_bJobRefusedLogged) return;
    m_bJobRefusedLogged = true;
    VLOG(3, "%s : %s refused, %d jobs wait already: reported failed", m_Session.szGetLabel().c_str(),
         szAction, static_cast<int>(QUEUE_MAX));
}

// ---- the jobs (the worker; the notifications also on the receive thread) ----

void COcppJobs::NotifyFirmwareStatus(const char* szStatus)
{
    DATA_MODEL::CFirmwareStatusNotificationRequest notification(&m_Session,
                                                                "CFirmwareStatusNotificationRequest");
    notification.m_Status.SetVal(szStatus);
    m_Session.iWriteRequest(&notification);
}

void COcppJobs::NotifyDiagnosticsStatus(const char* szStatus, bool bWait)
{
    DATA_MODEL::CDiagnosticsStatusNotificationRequest notification(&m_Session,
                                                                   "CDiagnosticsStatusNotificationRequest");
    DATA_MODEL::CDiagnosticsStatusNotificationResponse answer(&m_Session,
                                                              "CDiagnosticsStatusNotificationResponse");
    DATA_MODEL::CMessageErrorOCPP error(&m_Session, "CMessageErrorOCPP");
    notification.m_Status.SetVal(szStatus);
    if (bWait)
        m_Session.iWriteAndRead(&notification, &answer, &error, COcppExchange::BOOT_TIMEOUT_MS, true);
    else
        m_Session.iWriteRequest(&notification);
}

int COcppJobs::iDownload(const CFirmwareLocation& location, const std::string& szFile)
{
    std::string szTarget = Velmor::CPath::szResolve(szFile);
    if (!bIsPlainPath(szTarget)) return Velmor::FWERR_INVALID_ARGUMENT_VALUE;
    // The location is one quoted argument: nothing in it reaches the shell.
    std::string szCommand = CTransferCommand::szDownload(location, szTarget);
    if (szCommand.empty()) return Velmor::FWERR_INVALID_ARGUMENT_VALUE;
    return Velmor::CProcess::iCmdSystem(szCommand.c_str(), 0, true);
}

int COcppJobs::iInstallPackage(const char* szFile)
{
    std::string szPath = Velmor::CPath::szResolve(szFile ? szFile : "");
    if (!bIsPlainPath(szPath)) return Velmor::FWERR_INVALID_ARGUMENT_VALUE;
    std::string szCommand = "echo \"rauc install " + szPath + "\" | at now";
    VLOG(6, "start Update : %s", szCommand.c_str());
    return Velmor::CProcess::iCmdSystem(szCommand.c_str(), 0, true);
}

int COcppJobs::iInstallPackageZip(const char* szFile)
{
    std::string szPath = Velmor::CPath::szResolve(szFile ? szFile : "");
    std::string szDir = Velmor::CPath::szResolve(PATH_UPDATE);
    if (!bIsPlainPath(szPath) || !bIsPlainPath(szDir)) return Velmor::FWERR_INVALID_ARGUMENT_VALUE;
    Velmor::CProcess::iCmdSystem(("rm -rf  " + szDir + "*").c_str(), 0, true);
    Velmor::CProcess::iCmdSystem(("mkdir " + szDir).c_str(), 0, true);
    int iResult = Velmor::CProcess::iCmdSystem(("unzip -o -d " + szDir + " " + szPath).c_str(), 0, true);
    if (iResult != 0) return iResult;
    std::string szCommand = "echo \"cd " + szDir + " && " + szDir + "install.sh\" | at now";
    VLOG(6, "start Update : %s", szCommand.c_str());
    return Velmor::CProcess::iCmdSystem(szCommand.c_str(), 0, true);
}

const char* COcppJobs::szRunFirmwareUpdate(const std::string& szLocation)
{
    CFirmwareLocation location(szLocation);
    const CFirmwareLocation::eKind eKind = location.eGetKind();
    if (eKind == CFirmwareLocation::eUnusable)
    {
        VLOG(3, "Firmware location refused: %s", szLocation.c_str());
        return "DownloadFailed";
    }
    if (eKind == CFirmwareLocation::eUnknown)
    {
        VLOG(4, "Firmware of an unknown kind, nothing done: %s", location.szGetPath().c_str());
        return nullptr;
    }
    // One job at a time uses the box's update files, whichever charge
    // point it came for; a job of another unit holds them for one transfer
    // at most.
    CUpdateFilesLock files;
    if (!files.bOwns())
    {
        VLOG(3, "The update files stayed in use by another job: this one is given up");
        return "DownloadFailed";
    }
    if (eKind == CFirmwareLocation::eUnitFirmware || eKind == CFirmwareLocation::eLedFirmware)
    {
        bool bUnit = eKind == CFirmwareLocation::eUnitFirmware;
        const char* szName = bUnit ? FILE_UNIT_FIRMWARE : FILE_LED_FIRMWARE;
        if (iDownload(location, std::string(PATH_TMP) + szName) != 0) return "DownloadFailed";
        // The unit reports its own installation.
        if (m_Session.m_Unit.iSendFileToUnit(bUnit ? URI_UNIT_FIRMWARE : URI_LED_FIRMWARE, szName) != 0)
            return "DownloadFailed";
        return nullptr;
    }
    if (files.bInstallerPending())
    {
        VLOG(3, "A box update is being installed: this one is refused");
        return "DownloadFailed";
    }
    NotifyFirmwareStatus("Downloading");
    const std::string szPackage = std::string(PATH_TMP) + FILE_BOX_UPDATE;
    if (iDownload(location, szPackage) != 0) return "DownloadFailed";
    NotifyFirmwareStatus("Downloaded");
    NotifyFirmwareStatus("Installing");
    int iResult = eKind == CFirmwareLocation::eBundle ? iInstallPackage(szPackage.c_str())
                                                      : iInstallPackageZip(szPackage.c_str());
    if (iResult != 0) return "InstallationFailed";
    files.InstallerScheduled();
    return "Installed";
}

void COcppJobs::OnFirmwareUpdateAsync(Velmor::CMsg* pMsg)
{
    std::string szFrame = szMessageText(pMsg);
    DATA_MODEL::CUpdateFirmwareRequest request(&m_Session, "CUpdateFirmwareRequest");
    DATA_MODEL::CUpdateFirmwareResponse response(&m_Session, "CUpdateFirmwareResponse");
    Json::Value root;
    bool bDecoded = request.DecodeJson(root, szFrame.c_str()) == 0;
    // The answer comes first, also for a request that cannot be decoded.
    m_Session.iWriteResponse(&response, request.szGetUniqueId());
    const char* szLast = bDecoded ? szRunFirmwareUpdate(request.m_Location.szGetVal()) : "DownloadFailed";
    if (szLast) NotifyFirmwareStatus(szLast);
}

void COcppJobs::OnGetDiagnosticsAsync(Velmor::CMsg* pMsg)
{
    std::string szFrame = szMessageText(pMsg);
    DATA_MODEL::CGetDiagnosticsRequest request(&m_Session, "CGetDiagnosticsRequest");
    DATA_MODEL::CGetDiagnosticsResponse response(&m_Session, "CGetDiagnosticsResponse");
    const std::string szFileName = "logs_" + Velmor::GetCurrentDateTime(false) + ".tar.gz";
    Json::Value root;
    bool bDecoded = request.DecodeJson(root, szFrame.c_str()) == 0;
    // A request that cannot be decoded is answered without a file name: no
    // file will come.
    if (bDecoded) response.m_FileName.SetVal(szFileName);
    m_Session.iWriteResponse(&response, request.szGetUniqueId());
    if (!bDecoded)
    {
        NotifyDiagnosticsStatus("UploadFailed");
        return;
    }
    NotifyDiagnosticsStatus("Uploading");
    const std::string szLocation = request.m_Location.szGetVal();
    const std::string szVar = Velmor::CPath::szResolve("/var");
    // The file name stays the last part of the target's path: a location
    // with a query or a fragment is refused.
    const std::string szTarget = CFirmwareLocation(szLocation).szUploadTarget(szFileName);
    int iResult = Velmor::FWERR_INVALID_ARGUMENT_VALUE;
    if (szTarget.empty() || !bIsPlainPath(szVar))
        VLOG(3, "Diagnostics location refused: %s", szLocation.c_str());
    else
    {
        // The target is one quoted argument: nothing in it reaches the
        // shell. The files that hold secrets stay out of the archive.
        std::string szCommand = "tar chzf - " + CSecretFiles::szTarExcludes(szVar) + "-C " + szVar +
                                " log -C " + szVar + " zolt | " + CTransferCommand::szUpload(szTarget);
        iResult = Velmor::CProcess::iCmdSystem(szCommand.c_str(), 0, true);
        Velmor::CClock::SleepMs(DIAGNOSTICS_PAUSE_MS);
    }
    NotifyDiagnosticsStatus(iResult == 0 ? "Uploaded" : "UploadFailed");
}
