// The central system's requests to one charge point's OCPP session: the 19
// actions it serves (m_aIncomingActions, in the order of their callback ids)
// and their handlers. Each relays the request to the unit (15 s at most),
// applies the manager's own effects (configuration keys, cache, stored local
// list and charging profile, restart of the box for the master unit,
// database saves) and answers the central system in every case - with the
// action's preset status when the frame cannot be decoded, the unit is not
// connected or does not answer. UpdateFirmware and GetDiagnostics go to the
// jobs' worker (COcppJobs), which answers.
//
// Threads: civetweb's receive thread of the session's connection, one
// request at a time (a handler blocks it for up to the 15 s of its relay).
// Ownership: a member of the session, whose exchange, unit and jobs it uses.
#pragma once

#include <cstdint>

class CWebSocketClient;
class COcppJobs;
namespace DATA_MODEL
{
class CSendLocalListRequest;
}

class COcppRequestHandlers
{
public:
    enum
    {
        INCOMING_ACTIONS = 19,
    };
    COcppRequestHandlers(CWebSocketClient& session, COcppJobs& jobs);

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

    // The incoming actions, in the order of their callback ids; a handler is
    // null until the action is supported.
    typedef void (COcppRequestHandlers::*RequestHandler)(unsigned char*);
    struct CIncomingAction
    {
        const char* szAction;
        RequestHandler handler;
    };
    static const CIncomingAction m_aIncomingActions[INCOMING_ACTIONS];

protected:
    // Merges the entries of a SendLocalList request into the stored list.
    void MergeLocalList(DATA_MODEL::CSendLocalListRequest& request, const char* szFrame);

    CWebSocketClient& m_Session;
    COcppJobs& m_Jobs;
};
