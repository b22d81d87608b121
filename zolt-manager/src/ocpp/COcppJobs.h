// The firmware and diagnostics jobs of one charge point's OCPP session: an
// UpdateFirmware (download, then the box's installation or the hand-over to
// the unit) or a GetDiagnostics (the log archive uploaded), each answered
// first and then notified (FirmwareStatusNotification,
// DiagnosticsStatusNotification). At most QUEUE_MAX jobs wait behind the
// running one (and QUEUE_BYTES_MAX of their requests): a request beyond is
// answered and reported failed at once by the request handlers.
//
// Threads: bPostJob, bAnsweredUndecodable and LogJobRefused run on
// civetweb's receive thread (the only one that posts jobs); the jobs run on
// the worker (m_callbackManager, one at a time, in arrival order, started by
// the first job while the session runs); Open and CloseAndStop on the
// session's run thread (its start and its exit).
// Ownership: a member of the session, whose exchange it uses and whose
// records parent the jobs' records.
#pragma once

#include <libVelmor/CSlotCallbackManager.h>

#include <cstdint>
#include <mutex>
#include <string>

class COcppExchange;
class CFirmwareLocation;
namespace Velmor
{
class CMsg;
}
namespace DATA_MODEL
{
class CMessageOCPP;
}

class COcppJobs
{
public:
    enum
    {
        QUEUE_MAX = 4,
        QUEUE_BYTES_MAX = 65536,
    };

    explicit COcppJobs(COcppExchange& session);

    // Jobs may start the worker from now on (the session's start).
    void Open();
    // No job starts the worker any more; the worker stops (the session's
    // exit).
    void CloseAndStop();

    // Hands a CALL's text to the worker (events 1116, 1117); false (nothing
    // queued) when the worker's queue is full.
    bool bPostJob(uint32_t iEvent, unsigned char* pFrame);
    // Decodes the request of a worker's job; true when it did not decode
    // and was answered with a CALLERROR.
    bool bAnsweredUndecodable(DATA_MODEL::CMessageOCPP& request, const unsigned char* pFrame);
    // A job request beyond the queue (logged once while the queue stays full).
    void LogJobRefused(const char* szAction);

    // A FirmwareStatusNotification, sent without waiting.
    void NotifyFirmwareStatus(const char* szStatus);
    // A DiagnosticsStatusNotification, sent waiting for its answer (or, on
    // the receive thread, without waiting).
    void NotifyDiagnosticsStatus(const char* szStatus, bool bWait = true);

    // The worker's jobs (the message carries the CALL's text): a firmware
    // download with its installation or hand-over to the unit, a log upload.
    void OnFirmwareUpdateAsync(Velmor::CMsg* pMsg);
    void OnGetDiagnosticsAsync(Velmor::CMsg* pMsg);
    // Schedules the installation of a system bundle: the command's status.
    int iInstallPackage(const char* szFile);
    // Unpacks a package into "/var/update/" and schedules its install
    // script: the status of the unpacking, else of the scheduling.
    int iInstallPackageZip(const char* szFile);

protected:
    // Downloads the location into the file: the command's status.
    int iDownload(const CFirmwareLocation& location, const std::string& szFile);
    // The firmware job's work once answered; the status to notify last, or
    // null when nothing more is notified.
    const char* szRunFirmwareUpdate(const std::string& szLocation);

    COcppExchange& m_Session;
    Velmor::CSlotCallbackManager m_callbackManager;
    // A refused job was logged since the queue last took one (receive thread).
    bool m_bJobRefusedLogged;
    // Whether a job may start the worker (between the session's start and
    // its exit), under m_JobWorkerLock.
    std::mutex m_JobWorkerLock;
    bool m_bJobsOpen = false;
};
