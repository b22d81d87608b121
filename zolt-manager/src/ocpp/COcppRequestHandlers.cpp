/*
 * Serves the central system's requests for one charge point. m_aIncomingActions maps each OCPP
 * action name to its handler. Most handlers follow one pattern: build a CIncomingRequest from the
 * raw CALL frame, set a preset status, decode, relay to the unit, KeepStatusIn, then SendAnswer on
 * every path. Handlers with effects of their own change the session's stored records
 * (configuration keys, authorisation cache, local list, charging profile) under the list's or the
 * session's lock and request a database save, mostly after the answer has gone. GetDiagnostics and
 * UpdateFirmware decode here but hand the frame to COcppJobs, and answer themselves only when its
 * queue refuses the job.
 */
#include "ocpp/COcppRequestHandlers.h"

#include "ocpp/CIncomingRequest.h"
#include "ocpp/COcppJobs.h"
#include "ocpp/CWebSocketClient.h"
#include "shared/CParamOCPP.h"
#include "shared/ChargePointInterface.h"

#include <libDataModel/CBootNotificationResponse.h>
#include <libDataModel/CCancelReservationRequest.h>
#include <libDataModel/CCancelReservationResponse.h>
#include <libDataModel/CChangeAvailabilityRequest.h>
#include <libDataModel/CChangeAvailabilityResponse.h>
#include <libDataModel/CChangeConfigurationRequest.h>
#include <libDataModel/CChangeConfigurationResponse.h>
#include <libDataModel/CClearCacheRequest.h>
#include <libDataModel/CClearCacheResponse.h>
#include <libDataModel/CClearChargingProfileRequest.h>
#include <libDataModel/CClearChargingProfileResponse.h>
#include <libDataModel/CDMContainerIdTagInfo.h>
#include <libDataModel/CDataTransferRequest.h>
#include <libDataModel/CDataTransferResponse.h>
#include <libDataModel/CGetCompositeScheduleRequest.h>
#include <libDataModel/CGetCompositeScheduleResponse.h>
#include <libDataModel/CGetConfigurationRequest.h>
#include <libDataModel/CGetConfigurationResponse.h>
#include <libDataModel/CGetDiagnosticsRequest.h>
#include <libDataModel/CGetDiagnosticsResponse.h>
#include <libDataModel/CGetLocalListVersionRequest.h>
#include <libDataModel/CGetLocalListVersionResponse.h>
#include <libDataModel/CRemoteStartTransactionRequest.h>
#include <libDataModel/CRemoteStartTransactionResponse.h>
#include <libDataModel/CRemoteStopTransactionRequest.h>
#include <libDataModel/CRemoteStopTransactionResponse.h>
#include <libDataModel/CReserveNowRequest.h>
#include <libDataModel/CReserveNowResponse.h>
#include <libDataModel/CResetRequest.h>
#include <libDataModel/CResetResponse.h>
#include <libDataModel/CSendLocalListRequest.h>
#include <libDataModel/CSendLocalListResponse.h>
#include <libDataModel/CSetChargingProfileRequest.h>
#include <libDataModel/CSetChargingProfileResponse.h>
#include <libDataModel/CTriggerMessageRequest.h>
#include <libDataModel/CTriggerMessageResponse.h>
#include <libDataModel/CUnlockConnectorRequest.h>
#include <libDataModel/CUnlockConnectorResponse.h>
#include <libDataModel/CUpdateFirmwareRequest.h>
#include <libDataModel/CUpdateFirmwareResponse.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CProcess.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/JsonHelpers.h>

namespace
{

// The command is queued to at rather than run by this process, so iCmdSystem returns as soon as at
// has taken it. The five-second sleep then leaves the handler time to send its answer before the
// reboot.
const char* const RESTART_COMMAND = "echo \"sleep 5 ; reboot\" | at now";
// Entries of the local list pushed to a unit with one request.
const int UNIT_LOCAL_LIST_MAX = 20;

// The common sequence of a request without own effects: decoded, relayed,
// answered with the unit's status when it is one of the action's, else with
// the preset one.
template <class TRequest, class TResponse, size_t N>
void RelayRequest(COcppExchange& client, unsigned char* pFrame, const char* szAction, uint16_t iCommand,
                  const char* szPreset, const char* const (&aszStatus)[N])
{
    CIncomingRequest<TRequest, TResponse> in(client, szAction, pFrame);
    // The preset is set before decoding and relaying, so every failure path below still has a
    // status for SendAnswer.
    in.m_Preset.m_Status.SetVal(szPreset);
    // The && chain short-circuits: a frame that fails to decode is never relayed, and KeepStatusIn
    // runs only after a relay that succeeded; in every other case the answer carries szPreset.
    if (in.bDecoded() && in.bRelay(iCommand)) in.KeepStatusIn(aszStatus);
    in.SendAnswer();
}

} // namespace

// The entries must follow the order of the callback ids. With fewer than INCOMING_ACTIONS
// initialisers, the remaining entries would be zero-initialised, with a null name and a null
// handler; all 19 are filled here.
const COcppRequestHandlers::CIncomingAction COcppRequestHandlers::m_aIncomingActions[INCOMING_ACTIONS] = {
    {"ChangeAvailability", &COcppRequestHandlers::OnRequestChangeAvailability},
    {"ChangeConfiguration", &COcppRequestHandlers::OnRequestChangeConfiguration},
    {"ClearCache", &COcppRequestHandlers::OnRequestClearCache},
    {"DataTransfer", &COcppRequestHandlers::OnRequestDataTransfer},
    {"GetConfiguration", &COcppRequestHandlers::OnRequestGetConfiguration},
    {"RemoteStartTransaction", &COcppRequestHandlers::OnRequestRemoteStartTransaction},
    {"RemoteStopTransaction", &COcppRequestHandlers::OnRequestRemoteStopTransaction},
    {"Reset", &COcppRequestHandlers::OnRequestReset},
    {"UnlockConnector", &COcppRequestHandlers::OnRequestUnlockConnector},
    {"GetDiagnostics", &COcppRequestHandlers::OnRequestGetDiagnostics},
    {"UpdateFirmware", &COcppRequestHandlers::OnRequestUpdateFirmware},
    {"GetLocalListVersion", &COcppRequestHandlers::OnRequestGetLocalListVersion},
    {"SendLocalList", &COcppRequestHandlers::OnRequestSendLocalList},
    {"CancelReservation", &COcppRequestHandlers::OnRequestCancelReservation},
    {"ReserveNow", &COcppRequestHandlers::OnRequestReserveNow},
    {"ClearChargingProfile", &COcppRequestHandlers::OnRequestClearChargingProfile},
    {"GetCompositeSchedule", &COcppRequestHandlers::OnRequestGetCompositeSchedule},
    {"SetChargingProfile", &COcppRequestHandlers::OnRequestSetChargingProfile},
    {"TriggerMessage", &COcppRequestHandlers::OnRequestTriggerMessage},
};

// Only references are kept, so the session and the jobs must outlive these handlers.
COcppRequestHandlers::COcppRequestHandlers(CWebSocketClient& session, COcppJobs& jobs)
    : m_Session(session), m_Jobs(jobs)
{
}

void COcppRequestHandlers::OnRequestChangeAvailability(unsigned char* pFrame)
{
    // "Rejected" is answered when the frame does not decode, the relay fails, or the unit's status
    // is not one of the action's.
    RelayRequest<DATA_MODEL::CChangeAvailabilityRequest, DATA_MODEL::CChangeAvailabilityResponse>(
        m_Session, pFrame, "ChangeAvailability", CMD_CHARGEPOINT_ChangeAvailability, "Rejected",
        DATA_MODEL::CChangeAvailabilityResponse::pszAvailabilityStatus);
}

void COcppRequestHandlers::OnRequestChangeConfiguration(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CChangeConfigurationRequest, DATA_MODEL::CChangeConfigurationResponse> in(
        m_Session, "ChangeConfiguration", pFrame);
    in.m_Preset.m_Status.SetVal("Rejected");
    if (in.bDecoded() && in.bRelay(CMD_CHARGEPOINT_ChangeConfiguration))
    {
        in.KeepStatusIn(DATA_MODEL::CChangeConfigurationResponse::pszConfigurationStatus);
        // The manager's copy follows the unit, as far as the central system
        // may change it there.
        if (in.m_Unit.m_Status.szGetVal() == "Accepted")
        {
            // This runs only after KeepStatusIn and only for Accepted, so a rejected, unknown or
            // missing answer leaves the manager's keys and database as they were.
            m_Session.Keys().ChangeConfiguration(in.m_Request.m_Key, in.m_Request.m_Value, in.m_Unit.m_Status,
                                                 false);
            m_Session.RequestDatabaseSave();
        }
    }
    in.SendAnswer();
}

void COcppRequestHandlers::OnRequestClearCache(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CClearCacheRequest, DATA_MODEL::CClearCacheResponse> in(
        m_Session, "ClearCache", pFrame);
    in.m_Preset.m_Status.SetVal("Rejected");
    if (in.bDecoded() && in.bRelay(CMD_CHARGEPOINT_ClearCache))
    {
        in.KeepStatusIn(DATA_MODEL::CClearCacheResponse::pszClearCacheStatus);
        if (in.m_Unit.m_Status.szGetVal() == "Accepted")
        {
            // The fixed tag stays authorised, without expiry. The link's
            // lookups never see the cache empty.
            m_Session.m_Unit.ClearAuthorizationCache();
            // The save is requested only when the unit accepted; for any other outcome the cache
            // and the database are untouched.
            m_Session.RequestDatabaseSave();
        }
    }
    in.SendAnswer();
}

void COcppRequestHandlers::OnRequestDataTransfer(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CDataTransferRequest, DATA_MODEL::CDataTransferResponse>(
        m_Session, pFrame, "DataTransfer", CMD_CHARGEPOINT_DataTransfer, "Rejected",
        DATA_MODEL::CDataTransferResponse::pszDataTransferStatus);
}

void COcppRequestHandlers::OnRequestGetConfiguration(unsigned char* pFrame)
{
    // No preset: without the unit's answer both key lists stay empty.
    CIncomingRequest<DATA_MODEL::CGetConfigurationRequest, DATA_MODEL::CGetConfigurationResponse> in(
        m_Session, "GetConfiguration", pFrame);
    // The relay's result is ignored: whatever the unit filled in, possibly nothing, is what
    // SendAnswer sends.
    if (in.bDecoded()) in.bRelay(CMD_CHARGEPOINT_GetConfiguration);
    in.SendAnswer();
}

void COcppRequestHandlers::OnRequestRemoteStartTransaction(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CRemoteStartTransactionRequest, DATA_MODEL::CRemoteStartTransactionResponse>(
        m_Session, pFrame, "RemoteStartTransaction", CMD_CHARGEPOINT_RemoteStartTransaction, "Rejected",
        DATA_MODEL::CRemoteStartTransactionResponse::pszStatusType);
}

void COcppRequestHandlers::OnRequestRemoteStopTransaction(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CRemoteStopTransactionRequest, DATA_MODEL::CRemoteStopTransactionResponse>(
        m_Session, pFrame, "RemoteStopTransaction", CMD_CHARGEPOINT_RemoteStopTransaction, "Rejected",
        DATA_MODEL::CRemoteStopTransactionResponse::pszStatusType);
}

void COcppRequestHandlers::OnRequestReset(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CResetRequest, DATA_MODEL::CResetResponse> in(m_Session, "Reset", pFrame);
    in.m_Preset.m_Status.SetVal("Rejected");
    if (in.bDecoded())
    {
        // A frame that does not decode reaches neither the unit nor the restart below; it is
        // answered Rejected.
        if (in.bRelay(CMD_CHARGEPOINT_Reset)) in.KeepStatusIn(DATA_MODEL::CResetResponse::pszStatusType);
        // The master unit's reset restarts the box as well, whatever the
        // unit answered: the answer still leaves before the restart.
        if (m_Session.m_Unit.bIsMasterUnit())
        {
            VLOG(5, "Reset of the master unit: %s", RESTART_COMMAND);
            // A failing at command is only logged at level 3; the answer is still sent and the box
            // is not restarted.
            if (Velmor::CProcess::iCmdSystem(RESTART_COMMAND, 0, true) != 0)
                VLOG(3, "ERROR %s", RESTART_COMMAND);
        }
    }
    in.SendAnswer();
}

void COcppRequestHandlers::OnRequestUnlockConnector(unsigned char* pFrame)
{
    // UnlockConnector falls back to "NotSupported" rather than "Rejected".
    RelayRequest<DATA_MODEL::CUnlockConnectorRequest, DATA_MODEL::CUnlockConnectorResponse>(
        m_Session, pFrame, "UnlockConnector", CMD_CHARGEPOINT_UnlockConnector, "NotSupported",
        DATA_MODEL::CUnlockConnectorResponse::pszStatusType);
}

// A request beyond the worker's queue is answered here, at once, and its
// failure reported: without a file name for diagnostics (none will come).
// The notification does not wait: this thread reads its answer.
void COcppRequestHandlers::OnRequestGetDiagnostics(unsigned char* pFrame)
{
    DATA_MODEL::CGetDiagnosticsRequest request(&m_Session, "CGetDiagnosticsRequest");
    // Decoding comes before posting, so a malformed frame never takes a queue slot. A true result
    // from bAnsweredUndecodable means the CALLERROR was already sent, and a true result from
    // bPostJob leaves the answer to the worker.
    if (m_Jobs.bAnsweredUndecodable(request, pFrame) ||
        m_Jobs.bPostJob(EVT_CHARGEPOINT_GetDiagnostics, pFrame))
        return;
    m_Jobs.LogJobRefused("GetDiagnostics");
    DATA_MODEL::CGetDiagnosticsResponse response(&m_Session, "CGetDiagnosticsResponse");
    // A default-constructed response carries the request's unique id so the central system can
    // match this CALLRESULT to its CALL. It is written before the status notification, so the
    // answer arrives first.
    m_Session.iWriteResponse(&response, request.szGetUniqueId());
    m_Jobs.NotifyDiagnosticsStatus("UploadFailed", false);
}

void COcppRequestHandlers::OnRequestUpdateFirmware(unsigned char* pFrame)
{
    DATA_MODEL::CUpdateFirmwareRequest request(&m_Session, "CUpdateFirmwareRequest");
    if (m_Jobs.bAnsweredUndecodable(request, pFrame) ||
        m_Jobs.bPostJob(EVT_CHARGEPOINT_FirmwareUpdate, pFrame))
        return;
    m_Jobs.LogJobRefused("UpdateFirmware");
    DATA_MODEL::CUpdateFirmwareResponse response(&m_Session, "CUpdateFirmwareResponse");
    m_Session.iWriteResponse(&response, request.szGetUniqueId());
    // The refused firmware job is reported as DownloadFailed because nothing was posted, so no
    // download will start.
    m_Jobs.NotifyFirmwareStatus("DownloadFailed");
}

void COcppRequestHandlers::OnRequestGetLocalListVersion(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CGetLocalListVersionRequest, DATA_MODEL::CGetLocalListVersionResponse> in(
        m_Session, "GetLocalListVersion", pFrame);
    // Without the unit's answer the version the manager holds is answered
    // (an answer must carry one).
    Velmor::CDMInt& stored = m_Session.m_Unit.StoredLocalList().m_ListVersion;
    // A null stored version counts as 0, so the preset always holds a number.
    in.m_Preset.m_ListVersion.SetVal(stored.bIsNull() ? 0 : stored.iGetVal());
    if (in.bDecoded() && in.bRelay(CMD_CHARGEPOINT_GetLocalListVersion))
    {
        // Example: with nothing stored and a unit answer of 7, the answer is 7 and the stored
        // version becomes 7. With 5 stored and a unit answer without a version, the answer is 5
        // and the stored version stays 5.
        if (in.m_Unit.m_ListVersion.bIsNull())
            in.m_Unit.m_ListVersion.SetVal(in.m_Preset.m_ListVersion.iGetVal());
        else
            stored.SetVal(in.m_Unit.m_ListVersion.iGetVal());
    }
    in.SendAnswer();
}

void COcppRequestHandlers::MergeLocalList(DATA_MODEL::CSendLocalListRequest& request, const char* szFrame)
{
    // An entry without idTagInfo takes its tag out of the list (a tag the
    // central system withdrew must not stay authorised offline).
    Json::Value root;
    std::string szError;
    const Json::Value* pEntries = nullptr;
    // An OCPP-J CALL is [2, uniqueId, action, payload], so index 3 is the payload object. If the
    // frame does not parse or has no such object, pEntries stays null and every received entry is
    // treated as having no idTagInfo.
    if (Velmor::bJsonParse(szFrame, root, szError) && root.isArray() && root.size() > 3 && root[3].isObject())
        pEntries = Velmor::pJsonMember(root[3], "localAuthorizationList");
    DATA_MODEL::CDMContainerIdTagInfo& stored = m_Session.m_Unit.StoredLocalList().m_LocalAuthorizationList;
    DATA_MODEL::CDMContainerIdTagInfo& received = request.m_LocalAuthorizationList;
    int iSize = received.iGetSize();
    for (int i = 0; i < iSize; i++)
    {
        // Received entries are read through the decoded request, while the presence of idTagInfo
        // is read from the raw JSON.
        DATA_MODEL::CDMAuthorizationData* pEntry = received.pGetElementAt(i);
        // A null element is skipped, but i still advances, so received entry i stays paired with
        // JSON entry i.
        if (!pEntry) continue;
        const std::string szTag = pEntry->m_IdTag.szGetVal();
        // The pairing is by index alone. Example: a list
        // [{"idTag":"A","idTagInfo":{...}},{"idTag":"B"}] updates A's info in the stored list and
        // removes B from it.
        bool bHasInfo = pEntries && pEntries->isArray() &&
                        static_cast<Json::ArrayIndex>(i) < pEntries->size() && (*pEntries)[i].isObject() &&
                        (*pEntries)[i].isMember("idTagInfo");
        // Removal repeats until iRemoveIdTag returns non-zero, so every stored copy of the tag
        // goes; a tag that was not stored costs one call.
        if (bHasInfo)
            stored.pUpdate(szTag.c_str(), &pEntry->m_IdTagInfo);
        else
            while (stored.iRemoveIdTag(szTag.c_str()) == 0)
            {
            }
    }
}

void COcppRequestHandlers::OnRequestSendLocalList(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CSendLocalListRequest, DATA_MODEL::CSendLocalListResponse> in(
        m_Session, "SendLocalList", pFrame);
    in.m_Preset.m_Status.SetVal("NotSupported");
    if (in.bDecoded())
    {
        DATA_MODEL::CSendLocalListRequest& stored = m_Session.m_Unit.StoredLocalList();
        // The unit gets the head of the stored list, not what was received.
        DATA_MODEL::CSendLocalListRequest remote(&m_Session, "CSendLocalListRequest");
        {
            // The link's lookups see the list before or after the update.
            Velmor::CRecursiveLockGuard lock(stored.m_LocalAuthorizationList.GetLock());
            // iUpdate runs before the merge, both under the list's lock. The head built for the
            // unit, at most UNIT_LOCAL_LIST_MAX entries, is taken from the list after both steps.
            stored.iUpdate(in.m_Request);
            MergeLocalList(in.m_Request, reinterpret_cast<const char*>(pFrame));
            m_Session.m_Unit.BuildUnitLocalList(remote, UNIT_LOCAL_LIST_MAX);
        }
        // The relay sends remote, not the decoded request; the unit's status is kept only when the
        // relay succeeded.
        if (in.bRelay(CMD_CHARGEPOINT_SendLocalList, &remote))
            in.KeepStatusIn(DATA_MODEL::CSendLocalListResponse::pszStatusType);
    }
    in.SendAnswer();
    // The save follows the answer and depends only on decoding, because the stored list changed
    // whether or not the unit accepted.
    if (in.bDecoded()) m_Session.RequestDatabaseSave();
}

void COcppRequestHandlers::OnRequestCancelReservation(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CCancelReservationRequest, DATA_MODEL::CCancelReservationResponse>(
        m_Session, pFrame, "CancelReservation", CMD_CHARGEPOINT_CancelReservation, "Rejected",
        DATA_MODEL::CCancelReservationResponse::pszStatusType);
}

void COcppRequestHandlers::OnRequestReserveNow(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CReserveNowRequest, DATA_MODEL::CReserveNowResponse>(
        m_Session, pFrame, "ReserveNow", CMD_CHARGEPOINT_ReserveNow, "Rejected",
        DATA_MODEL::CReserveNowResponse::pszStatusType);
}

void COcppRequestHandlers::OnRequestClearChargingProfile(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CClearChargingProfileRequest, DATA_MODEL::CClearChargingProfileResponse> in(
        m_Session, "ClearChargingProfile", pFrame);
    in.m_Preset.m_Status.SetVal("Unknown");
    if (in.bDecoded())
    {
        // Without a usable unit answer the preset "Unknown" is sent.
        if (in.bRelay(CMD_CHARGEPOINT_ClearChargingProfile))
            in.KeepStatusIn(DATA_MODEL::CClearChargingProfileResponse::pszClearChargingProfileStatus);
        Velmor::CRecursiveLockGuard lock(m_Session.SessionLock());
        // The stored profile is reset for every decoded request, whatever the unit answered. This
        // happens under the same session lock that guards the profile's replacement in
        // SetChargingProfile.
        m_Session.m_Unit.StoredChargingProfile().Reset();
    }
    in.SendAnswer();
    // As in SendLocalList, the save comes after the answer and depends only on decoding.
    if (in.bDecoded()) m_Session.RequestDatabaseSave();
}

void COcppRequestHandlers::OnRequestGetCompositeSchedule(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CGetCompositeScheduleRequest, DATA_MODEL::CGetCompositeScheduleResponse>(
        m_Session, pFrame, "GetCompositeSchedule", CMD_CHARGEPOINT_GetCompositeSchedule, "Rejected",
        DATA_MODEL::CGetCompositeScheduleResponse::pszGetCompositeScheduleStatus);
}

void COcppRequestHandlers::OnRequestSetChargingProfile(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CSetChargingProfileRequest, DATA_MODEL::CSetChargingProfileResponse> in(
        m_Session, "SetChargingProfile", pFrame);
    in.m_Preset.m_Status.SetVal("NotSupported");
    bool bStored = false;
    if (in.bDecoded() && in.bRelay(CMD_CHARGEPOINT_SetChargingProfile))
    {
        in.KeepStatusIn(DATA_MODEL::CSetChargingProfileResponse::pszStatusType);
        // The last profile is kept for smart charging: the decoded request
        // replaces every field of the stored one (null ones included). It is
        // copied rather than decoded again into the stored record, whose
        // decoding would send it to the unit once more.
        Velmor::ustring profile;
        Velmor::CSerialize writer(&profile, true, false, true);
        // The request is written to a buffer and then read back into the stored profile. If
        // writing fails, the stored profile is not touched and bStored stays false.
        if (in.m_Request.iSerialize(writer) == 0)
        {
            Velmor::CRecursiveLockGuard lock(m_Session.SessionLock());
            Velmor::CSerialize reader(&profile, false, false, true);
            // bStored is true only when reading back also succeeded, and only then is the database
            // saved, after the answer.
            bStored = m_Session.m_Unit.StoredChargingProfile().iSerialize(reader) == 0;
        }
    }
    in.SendAnswer();
    if (bStored) m_Session.RequestDatabaseSave();
}

void COcppRequestHandlers::OnRequestTriggerMessage(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CTriggerMessageRequest, DATA_MODEL::CTriggerMessageResponse> in(
        m_Session, "TriggerMessage", pFrame);
    in.m_Preset.m_Status.SetVal("NotImplemented");
    if (in.bDecoded())
    {
        // The raw frame is logged at level 6, and only once it has decoded.
        VLOG(6, "WS : %s", reinterpret_cast<const char*>(pFrame));
        // A pending BootNotification is retried at once; a triggered one
        // forwards the unit's next boot at once.
        if (m_Session.iGetBootNotificationState() == DATA_MODEL::CBootNotificationResponse::ePending)
            m_Session.StopDynWait();
        // This is set before the relay, so it holds whatever the relay's outcome; any other
        // requested message leaves it unset.
        if (in.m_Request.m_RequestedMessage.szGetVal() == "BootNotification") m_Session.ForwardNextUnitBoot();
        // The unit's status replaces "NotImplemented" only when the relay succeeded and the status
        // is one of the action's.
        if (in.bRelay(CMD_CHARGEPOINT_TriggerMessage))
            in.KeepStatusIn(DATA_MODEL::CTriggerMessageResponse::pszTriggerMessageStatus);
    }
    in.SendAnswer();
}
