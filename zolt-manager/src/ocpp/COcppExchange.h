// The exchange of one charge point's OCPP session with the central system:
// the CALLs it sends (one at a time in flight, retried per the configuration
// keys, a transaction message dropped with a count when refused on every
// attempt), the answers it takes for them, the CALLRESULTs and CALLERRORs
// it writes, the unique ids, and the hand-off of what could not be sent to
// the offline backlog. The session (CWebSocketClient, which derives from it)
// gives it the connection: the texts it writes and the close of a failed
// exchange.
//
// Threads: callers wait for their answer on their own thread (the link's
// worker, the session's run thread, its job worker; exchanges take turns
// under m_LockExchange); civetweb's receive thread hands the answers over
// (bTakeAnswer, RefuseAnswer) and writes the request handlers' answers. The
// waiting fields are guarded by m_LockDataExchange, the unique id by
// m_RecursiveLock.
#pragma once

#include "ocpp/CBacklog.h"
#include "ocpp/CDMRunCounter.h"
#include "ocpp/CSessionUnit.h"

#include <libDataModel/CMessageErrorOCPP.h>
#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CThreadCom.h>

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <string>

class CParamOCPP;
namespace DATA_MODEL
{
class CConfigurationKey;
}

class COcppExchange : public Velmor::CThreadCom
{
public:
    // Outcomes of an exchange besides 0 and the framework's statuses.
    enum
    {
        ANSWER_ERROR = -100,    // the central system answered with a CALLERROR
        ANSWER_UNUSABLE = -101, // its answer does not parse or does not decode
        // A transaction message that got only such answers until its attempts
        // were used up: dropped (logged and counted), not kept.
        ANSWER_REFUSED = -102,
    };
    enum
    {
        PENDING_INTERVAL_S = 60, // a Pending answer without a usable interval
        BOOT_TIMEOUT_MS = 30000,
    };

    // The exchange records' parent is the charge point record; the
    // parameters are the record's and outlive the exchange.
    COcppExchange(Velmor::CObject* pRecord, CParamOCPP& params, CSessionUnit& unit, const char* pszLabel);

    static bool bAnswersCallErrors() { return m_bAnswerCallErrors.load(); }
    CBacklog& GetBacklog() { return m_Backlog; }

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
    uint32_t iGetLastUniqueRequestId();
    // Transaction messages dropped since the start (refused on every
    // attempt, or never sendable): the charge point record's
    // "droppedTransactionMessages".
    unsigned int iGetDroppedTransactionMessages() const { return m_DroppedTransactionMessages.iGetCount(); }
    // Logs at level 3 and counts a transaction message that is dropped.
    void DropTransactionMessage(const std::string& szText, const char* szWhy);
    bool bIsEnabled();
    DATA_MODEL::CConfigurationKey& Keys();
    // The session's lock (the stored charging profile is written under it).
    Velmor::CRecursiveLock& SessionLock() { return m_RecursiveLock; }

    // Sends one text on the connection: the bytes written, < 1 on failure
    // (the connection is then closed).
    virtual int iWriteTxt(const char* pText, unsigned lSize) = 0;
    // Closes the connection (an exchange that failed closes it).
    virtual void Close() = 0;

    // The charge point's central-system parameters (the record's).
    CParamOCPP& m_Params;
    // The unit and the charge point's records, as the session sees them.
    CSessionUnit& m_Unit;
    // Transaction messages dropped since the start, read over REST as the
    // charge point record's "droppedTransactionMessages" (which holds it).
    CDMRunCounter m_DroppedTransactionMessages;

protected:
    // Arms the exchange for an answer under the id (empty: none matches).
    void ArmExchange(const std::string& szUniqueId, DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                     DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP);
    // A caller waiting for an answer learns at once that none can come (the
    // connection closed).
    void AbortExchange();
    // The answer (CALLRESULT or CALLERROR) of the exchange in flight, parsed:
    // true when it was the awaited one or must be ignored, false when the
    // frame is no awaited answer (a CALL, or nothing is awaited).
    bool bTakeAnswer(const Json::Value& root, const std::string& szFrame, int iType,
                     const std::string& szUniqueId);
    // An answer under the awaited id whose frame does not parse: unusable.
    void RefuseAnswer(const std::string& szUniqueId, const std::string& szWhy);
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

    static std::atomic<bool> m_bAnswerCallErrors;
    CBacklog m_Backlog;
    uint32_t m_iUniqueRequestId;
    // The answer record whose interval below 1 is repaired before it decodes
    // (the BootNotification's, set by the session).
    DATA_MODEL::CMessageResponseOCPP* m_pBootAnswer;
    std::string m_szUniqueIdToWait;
    DATA_MODEL::CMessageResponseOCPP* m_pMessageResponseOCPP;
    DATA_MODEL::CMessageErrorOCPP* m_pMessageErrorOCPP;
};
