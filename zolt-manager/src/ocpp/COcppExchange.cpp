/*
 * Sends the charge point's CALLs to the central system and waits for their answers, one exchange
 * at a time, and writes its CALLRESULTs and CALLERRORs. A caller builds the frame text under a
 * fresh unique id, and lExchangeText arms the awaited id and writes the text. It then waits on
 * m_EventRead, which bTakeAnswer, RefuseAnswer or AbortExchange set from another thread after
 * storing m_ExchangeResult under m_LockDataExchange. Timeouts and refused transaction messages are
 * retried per the configuration keys. Texts that could not be sent go to m_Backlog, and a
 * transaction message refused on every attempt is dropped and counted instead.
 */
#include "ocpp/COcppExchange.h"

#include "ocpp/CFrameAssembler.h"
#include "shared/CParamOCPP.h"

#include <libDataModel/CBootNotificationResponse.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/FwErrors.h>
#include <libVelmor/JsonHelpers.h>

#include <algorithm>

namespace
{
// A built text containing this marker is never sent: lWriteAndRead and WriteOnce put it straight
// into the backlog.
const char* const ZERO_TRANSACTION_ID = "\"transactionId\":0";
// The longest wait for one answer (a larger retry interval is cut to it).
const long ANSWER_WAIT_MAX_S = 24 * 3600;

// A BootNotification answer whose interval is below 1 (which OCPP allows but
// the answer record refuses, losing the whole answer) with 60 s instead, the
// wait used for such an answer.
std::string szUsableBootAnswer(const Json::Value& root, const std::string& szFrame)
{
    // Only a frame with a payload object at index 2 is checked; any other frame is decoded as it
    // came.
    if (root.size() < 3 || !root[2].isObject()) return szFrame;
    const Json::Value* pInterval = Velmor::pJsonMember(root[2], "interval");
    // Example: an interval of 0 or -5 becomes 60; 300, a missing interval, or one that is not an
    // int leaves the text unchanged.
    if (!pInterval || !pInterval->isInt() || pInterval->asInt() >= 1) return szFrame;
    Json::Value repaired = root;
    repaired[2]["interval"] = static_cast<int>(COcppExchange::PENDING_INTERVAL_S);
    return Velmor::szJsonToText(repaired);
}

// The text of a frame under another unique id (same compact form).
std::string szWithUniqueId(const std::string& szText, const std::string& szUniqueId)
{
    Json::Value root;
    std::string szError;
    // A text that does not parse keeps its old id, so the retry goes out under the id already
    // answered.
    if (!Velmor::bJsonParse(szText, root, szError) || !root.isArray() || root.size() < 2) return szText;
    root[1] = szUniqueId;
    return Velmor::szJsonToText(root) + "\n";
}

// The action of a CALL's text, for the logs.
std::string szActionOf(const std::string& szText)
{
    Json::Value root;
    std::string szError;
    // Returns "?" for anything that is not an array with a string at index 2, so a log line is
    // always complete.
    if (!Velmor::bJsonParse(szText, root, szError) || !root.isArray() || root.size() < 3 ||
        !root[2].isString())
        return "?";
    return root[2].asString();
}
} // namespace

// CALLERRORs are answered by default; the flag is static, so every exchange shares it.
std::atomic<bool> COcppExchange::m_bAnswerCallErrors(true);

COcppExchange::COcppExchange(Velmor::CObject* pRecord, CParamOCPP& params, CSessionUnit& unit,
                             const char* pszLabel)
    : CThreadCom(pRecord, pszLabel), m_Params(params), m_Unit(unit),
      m_DroppedTransactionMessages(pRecord, "droppedTransactionMessages"), m_iUniqueRequestId(1),
      m_pBootAnswer(nullptr), m_pMessageResponseOCPP(nullptr), m_pMessageErrorOCPP(nullptr)
{
}

DATA_MODEL::CConfigurationKey& COcppExchange::Keys()
{
    return m_Params.m_ConfigurationKey;
}

bool COcppExchange::bIsEnabled()
{
    return m_Params.m_Enable.iGetVal();
}

uint32_t COcppExchange::iGetNextUniqueRequestId()
{
    // A lock failure yields 0 and leaves the counter unchanged; otherwise ids start at 2, since
    // the counter starts at 1 and is pre-incremented.
    if (m_RecursiveLock.iLock() != 0) return 0;
    uint32_t iId = ++m_iUniqueRequestId;
    m_RecursiveLock.UnLock();
    return iId;
}

uint32_t COcppExchange::iGetLastUniqueRequestId()
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    return m_iUniqueRequestId;
}

// ---- one CALL in flight ----

void COcppExchange::ArmExchange(const std::string& szUniqueId,
                                DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                                DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP)
{
    Velmor::CRecursiveLockGuard data(m_LockDataExchange);
    m_szUniqueIdToWait = szUniqueId;
    m_pMessageResponseOCPP = pMsgResponseOCPP;
    m_pMessageErrorOCPP = pMsgErrorOCPP;
    // FW_INPROGRESS is what bTakeAnswer and RefuseAnswer require. Resetting the event keeps a set
    // left by an earlier exchange from ending this wait at once.
    m_ExchangeResult = Velmor::FW_INPROGRESS;
    m_EventRead.iResetEvent();
}

void COcppExchange::AbortExchange()
{
    Velmor::CRecursiveLockGuard data(m_LockDataExchange);
    // Only a pending wait is woken; the waiter then reads FWERR_GENERIC, ends its attempts and
    // closes the connection.
    if (m_ExchangeResult == Velmor::FW_INPROGRESS)
    {
        m_ExchangeResult = Velmor::FWERR_GENERIC;
        m_EventRead.iSetEvent();
    }
}

bool COcppExchange::bTakeAnswer(const Json::Value& root, const std::string& szFrame, int iType,
                                const std::string& szUniqueId)
{
    Velmor::CRecursiveLockGuard data(m_LockDataExchange);
    // False hands a CALL, or any frame arriving while nothing is pending, back to the caller to
    // process another way.
    if (m_ExchangeResult != Velmor::FW_INPROGRESS || iType == DATA_MODEL::CMessageOCPP::CALL) return false;
    // An empty awaited id (a pause between attempts) or another id swallows the frame, and the
    // wait goes on.
    if (m_szUniqueIdToWait.empty() || szUniqueId != m_szUniqueIdToWait)
    {
        VLOG(6, "szUniqueId = %s", szUniqueId.c_str());
        return true;
    }
    Json::Value answer;
    if (iType == DATA_MODEL::CMessageOCPP::CALLRESULT)
    {
        std::string szAnswer = szFrame;
        if (m_pMessageResponseOCPP && m_pMessageResponseOCPP == m_pBootAnswer)
            szAnswer = szUsableBootAnswer(root, szFrame);
        // Without a response record, the answer counts as decoded (0) and is not read.
        long lDecoded =
            m_pMessageResponseOCPP ? m_pMessageResponseOCPP->DecodeJson(answer, szAnswer.c_str()) : 0;
        if (lDecoded != 0) VLOG(3, "WS : answer %s does not decode (%ld)", szUniqueId.c_str(), lDecoded);
        m_ExchangeResult = lDecoded == 0 ? 0 : ANSWER_UNUSABLE;
    }
    else if (iType == DATA_MODEL::CMessageOCPP::CALLERROR)
    {
        // The CALLERROR's decode result is ignored; the outcome is ANSWER_ERROR whether or not it
        // decoded.
        if (m_pMessageErrorOCPP) m_pMessageErrorOCPP->DecodeJson(answer, szFrame.c_str());
        VLOG(3, "%s", szFrame.c_str());
        m_ExchangeResult = ANSWER_ERROR;
    }
    else
        return true;
    m_EventRead.iSetEvent();
    return true;
}

void COcppExchange::RefuseAnswer(const std::string& szUniqueId, const std::string& szWhy)
{
    Velmor::CRecursiveLockGuard data(m_LockDataExchange);
    if (m_ExchangeResult != Velmor::FW_INPROGRESS || m_szUniqueIdToWait.empty() ||
        szUniqueId != m_szUniqueIdToWait)
        return;
    VLOG(3, "WS : answer %s unusable: %s", szUniqueId.c_str(), szWhy.c_str());
    m_ExchangeResult = ANSWER_UNUSABLE;
    m_EventRead.iSetEvent();
}

bool COcppExchange::bPauseBeforeRetry(long lWaitS)
{
    // Armed for no answer: only a close (a stop closes too) ends the wait
    // early.
    ArmExchange(std::string(), nullptr, nullptr);
    // With an empty awaited id, neither bTakeAnswer nor RefuseAnswer sets the event, so only
    // AbortExchange does. A timeout (non-zero) is the normal end of the pause.
    bool bClosed = m_EventRead.iWaitForEvent(static_cast<int>(lWaitS * 1000)) == 0;
    return !bClosed && bGetConnected();
}

// ---- retries and the backlog hand-off ----

void COcppExchange::DropTransactionMessage(const std::string& szText, const char* szWhy)
{
    int iType = 0;
    std::string szId;
    // The head read's result is ignored; the id may stay empty and is used only in the log line.
    CFrameAssembler::bReadFrameHead(szText, iType, szId);
    m_DroppedTransactionMessages.Increment();
    // The texts of a dropped start's transaction that wait for its id are
    // dropped in turn, never sent with 0.
    m_Backlog.LostStart(szText);
    VLOG(3, "WS : %s %s of charge point %s dropped (%s), %u transaction messages dropped so far",
         szActionOf(szText).c_str(), szId.c_str(), m_Unit.szSerialNumber().c_str(), szWhy,
         m_DroppedTransactionMessages.iGetCount());
}

long COcppExchange::lExchangeText(const std::string& szFirstText, const std::string& szFirstId,
                                  DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                                  DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP)
{
    // For a transaction message an error answer, or an answer that cannot be
    // used, is a failed attempt as a missing answer is; any other message
    // takes what came (its caller reads the error object).
    const bool bTransaction = CBacklog::bIsTransactionMessage(szFirstText);
    std::string szText = szFirstText;
    std::string szId = szFirstId;
    long lResult = Velmor::FWERR_GENERIC;
    {
        Velmor::CRecursiveLockGuard exchange(m_LockExchange);
        // Timeouts and refused answers draw on the same count. With 0 or less, the text is still
        // sent once.
        int iAttempts = Keys().m_TransactionMessageAttempts.iGetVal();
        // Example: -5 gives 0 s (a wait of 0 ms), and 100000 gives 86400 s.
        long lWaitS = std::min<long>(std::max(0, Keys().m_TransactionMessageRetryInterval.iGetVal()),
                                     ANSWER_WAIT_MAX_S);
        int iAttempt = 0;
        for (;;)
        {
            // Each attempt re-arms the exchange, so a result or event left by the previous attempt
            // cannot end this one.
            ArmExchange(szId, pMsgResponseOCPP, pMsgErrorOCPP);
            iAttempt++;
            // A failed write ends the attempts at once with FWERR_GENERIC, and the connection is
            // closed below.
            if (iWriteTxt(szText.data(), static_cast<unsigned>(szText.size())) < 1)
            {
                lResult = Velmor::FWERR_GENERIC;
                break;
            }
            // 0 means the event was set: the result is 0, ANSWER_ERROR, ANSWER_UNUSABLE, or
            // FWERR_GENERIC after an abort.
            if (m_EventRead.iWaitForEvent(static_cast<int>(lWaitS * 1000)) == 0)
            {
                VLOG(7, "OK");
                Velmor::CRecursiveLockGuard data(m_LockDataExchange);
                lResult = m_ExchangeResult;
            }
            else
            {
                VLOG(3, "FAIL");
                lResult = Velmor::FWERR_TIMEOUT;
                // Example with 3 attempts: each timeout decrements the count (2, 1, 0), so the
                // text is sent three times before the loop stops.
                bool bAttemptsLeft = iAttempts > 0;
                if (bAttemptsLeft) Velmor::CClock::SleepMs(1000);
                // An answer that came during the pause is this attempt's.
                Velmor::CRecursiveLockGuard data(m_LockDataExchange);
                if (m_ExchangeResult != Velmor::FW_INPROGRESS)
                    lResult = m_ExchangeResult;
                else
                    iAttempts--;
            }
            if (lResult == ANSWER_ERROR || lResult == ANSWER_UNUSABLE)
            {
                if (!bTransaction)
                {
                    lResult = 0;
                    break;
                }
                VLOG(3, "WS : %s %s %s (attempt %d)", szActionOf(szText).c_str(), szId.c_str(),
                     lResult == ANSWER_ERROR ? "answered with a CALLERROR" : "answered unusably", iAttempt);
                // Example with 3 attempts: CALLERROR answers decrement it to 2 and 1 with retries,
                // then 0 gives ANSWER_REFUSED after three sends.
                if (--iAttempts <= 0)
                {
                    lResult = ANSWER_REFUSED;
                    break;
                }
                // This id was answered: the next attempt goes under a new one.
                if (!bPauseBeforeRetry(lWaitS))
                {
                    lResult = Velmor::FWERR_GENERIC;
                    break;
                }
                szId = std::to_string(iGetNextUniqueRequestId());
                // The text is always rebuilt from the first text, so only the unique id differs
                // between attempts.
                szText = szWithUniqueId(szFirstText, szId);
                continue;
            }
            // The loop ends on 0, on FWERR_GENERIC, or on a timeout once no attempts are left.
            if (lResult != Velmor::FWERR_TIMEOUT || iAttempts <= 0) break;
        }
        // Clearing the record pointers keeps a late answer from being decoded into the caller's
        // records after this returns. Result 0 then makes bTakeAnswer return false for any later
        // answer.
        ArmExchange(std::string(), nullptr, nullptr);
        Velmor::CRecursiveLockGuard data(m_LockDataExchange);
        m_ExchangeResult = 0;
    }
    // A refused message is dropped and the connection stays open; any other failure closes it.
    if (lResult == ANSWER_REFUSED)
        DropTransactionMessage(szFirstText, "refused on every attempt");
    else if (lResult != 0)
    {
        VLOG(3, "FAIL to exchange with CS, close connection");
        Close();
    }
    return lResult;
}

long COcppExchange::lWriteAndRead(DATA_MODEL::CMessageOCPP* pObject,
                                  DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                                  DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP, bool bPassOK,
                                  bool* pbAnswered)
{
    if (pbAnswered) *pbAnswered = false;
    // When OCPP is disabled, nothing is sent or stored, and *pbAnswered stays false.
    if (!pObject || !bIsEnabled()) return 0;
    // The id is used up even when the text is only stored.
    std::string szId = std::to_string(iGetNextUniqueRequestId());
    std::string szText = szBuildText(pObject, szId);
    long lResult = Velmor::FWERR_GENERIC;
    // A transaction message without its transaction id waits in the backlog
    // until the id is known.
    if (bGetConnected() && szText.find(ZERO_TRANSACTION_ID) == std::string::npos)
        lResult = lExchangeText(szText, szId, pMsgResponseOCPP, pMsgErrorOCPP);
    if (lResult == 0)
    {
        if (pbAnswered) *pbAnswered = true;
        return 0;
    }
    VLOG(3, "WS no response or rejected");
    // A refused transaction message was dropped (and counted): never kept.
    if (lResult != ANSWER_REFUSED) m_Backlog.Add(szText);
    // bPassOK hides the failure from the caller, but the text is stored all the same.
    return bPassOK ? 0 : lResult;
}

long COcppExchange::iWriteAndRead(DATA_MODEL::CMessageOCPP* pObject,
                                  DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                                  DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP, long /*iTimeOut*/,
                                  bool bPassOK)
{
    return lWriteAndRead(pObject, pMsgResponseOCPP, pMsgErrorOCPP, bPassOK, nullptr);
}

long COcppExchange::lResendText(const std::string& szText, const std::string& szUniqueId,
                                DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                                DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP)
{
    // Nothing is stored or dropped here except through lExchangeText; the caller keeps its stored
    // text.
    if (!bIsEnabled() || !bGetConnected()) return Velmor::FWERR_GENERIC;
    return lExchangeText(szText, szUniqueId, pMsgResponseOCPP, pMsgErrorOCPP);
}

void COcppExchange::WriteOnce(const std::string& szText)
{
    bool bSent = false;
    // Both CALLs and CALLRESULTs that could not be written go to the backlog.
    if (bGetConnected() && szText.find(ZERO_TRANSACTION_ID) == std::string::npos)
        bSent = iWriteTxt(szText.data(), static_cast<unsigned>(szText.size())) >= 1;
    if (!bSent)
    {
        VLOG(3, "WS no response or rejected");
        m_Backlog.Add(szText);
    }
}

std::string COcppExchange::szBuildText(DATA_MODEL::CMessageOCPP* pObject, const std::string& szUniqueId)
{
    // The object's own unique id is overwritten as a side effect.
    pObject->SetUniqueId(szUniqueId.c_str());
    Json::Value root;
    std::string szText;
    pObject->BuildJson(root, &szText);
    return szText;
}

long COcppExchange::iWriteRequest(DATA_MODEL::CMessageOCPP* pObject)
{
    if (!pObject || !bIsEnabled()) return 0;
    WriteOnce(szBuildText(pObject, std::to_string(iGetNextUniqueRequestId())));
    return 0;
}

long COcppExchange::iWriteResponse(DATA_MODEL::CMessageOCPP* pObject, const char* uniqueId)
{
    if (!pObject || !bIsEnabled()) return 0;
    // A null id is sent as an empty string.
    WriteOnce(szBuildText(pObject, uniqueId ? uniqueId : ""));
    return 0;
}

void COcppExchange::WriteCallError(const std::string& szUniqueId, const char* szCode,
                                   const std::string& szDescription)
{
    // An empty id, that of a CALL whose id could not be read, gets no answer.
    if (!m_bAnswerCallErrors || szUniqueId.empty() || !bIsEnabled()) return;
    DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    error.SetError(szCode, szDescription);
    std::string szText = szBuildText(&error, szUniqueId);
    VLOG(4, "WS : %s", szText.c_str());
    // When not connected, the CALLERROR is lost and not stored.
    if (bGetConnected()) iWriteTxt(szText.data(), static_cast<unsigned>(szText.size()));
}

const char* COcppExchange::szDecodeFaultCode(int eFault)
{
    switch (eFault)
    {
    case DATA_MODEL::CMessageOCPP::FAULT_TYPE:
        return "TypeConstraintViolation";
    case DATA_MODEL::CMessageOCPP::FAULT_PROPERTY:
        return "PropertyConstraintViolation";
    default:
        return "FormationViolation";
    }
}

bool COcppExchange::bAnswerDecodeFault(const DATA_MODEL::CMessageOCPP& request)
{
    // False lets the caller send its normal answer instead; CIncomingRequest::SendAnswer then
    // sends the preset answer.
    if (!m_bAnswerCallErrors) return false;
    static const char* const aszDescription[] = {
        "Payload does not fit the action",
        "A payload field has the wrong type",
        "A payload field has a value out of its constraints",
    };
    int eFault = request.eGetDecodeFault();
    // A fault out of range falls back to 0, which keeps the index within the description table.
    if (eFault < 0 || eFault > DATA_MODEL::CMessageOCPP::FAULT_PROPERTY) eFault = 0;
    WriteCallError(request.szGetUniqueId(), szDecodeFaultCode(eFault), aszDescription[eFault]);
    return true;
}

long COcppExchange::iWriteToBacklog(DATA_MODEL::CMessageOCPP* pObject)
{
    if (!pObject) return 0;
    // The id is used up now, so the text is later sent under this id.
    m_Backlog.Add(szBuildText(pObject, std::to_string(iGetNextUniqueRequestId())));
    return 0;
}
