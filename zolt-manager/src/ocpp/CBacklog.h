// The offline backlog of one OCPP session: the transaction messages
// (StartTransaction, MeterValues, StopTransaction) that could not be sent,
// oldest first, kept in memory and mirrored in a file of one frame text per
// line, and resent in order once the session is accepted again.
//
// The file is always whole: an added text is on disk before Add returns, and
// every rewrite goes through a new file that replaces the old one.
//
// A StartTransaction stored offline was answered to its unit with
// transaction id 0, so the unit's later MeterValues and StopTransaction of
// that transaction carry 0 as well. When the StartTransaction is resent, the
// id the central system assigns is written into them. They are paired by
// connector: a MeterValues names its connector; a StopTransaction names none,
// so it goes to the only transaction open, or among several to the one with
// its idTag, or else to the one started last. The transactions learnt this
// way are kept beside the file ("<file>.open"), so that texts the unit sends
// after a restart of the manager are still paired.
#pragma once

#include <libVelmor/CRecursiveLock.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class COcppExchange;

class CBacklog
{
public:
    enum
    {
        BACKLOG_SIZE_MAX = 500,
        BACKLOG_METERVALUES_DROPPED = 50,
    };

    CBacklog();
    virtual ~CBacklog();
    CBacklog(const CBacklog&) = delete;
    CBacklog& operator=(const CBacklog&) = delete;

    // An empty name keeps the backlog in memory only.
    void SetFilename(const std::string& szFilename);
    std::string szGetFilename();
    // Replaces the list with the file's texts (at most 500; lines that are no
    // transaction message are dropped and the file is then rewritten).
    void ReadFile();
    // Rewrites the whole file from the list.
    void WriteFile();
    // Appends one text (which ends with its newline) and flushes it to disk.
    void AppendFile(const std::string& szText);

    // Keeps the text when it is a transaction message (a CALL of
    // StartTransaction, StopTransaction or MeterValues).
    void Add(const std::string& szText);
    // Drops the MeterValues texts among the n oldest texts.
    void RemoveMeterValues(int n);
    // Resends the texts in order through the client, stopping at the first
    // failure: 0 when every text tried went through.
    int iTryToSendAll(COcppExchange* pClient);

    size_t lGetSize();
    std::vector<std::string> vGetTexts();
    // The highest unique id (a decimal number) of the stored texts, 0 when
    // none has one.
    uint32_t iGetHighestUniqueId();
    // The transaction id learnt from the last StartTransaction resent, or -1
    // (at start and after a StopTransaction was resent).
    int iGetTransactionId();

    // True when the text is a CALL of one of the three transaction messages.
    static bool bIsTransactionText(const std::string& szText);
    // True when the text is a transaction message whose delivery is retried:
    // a StartTransaction, a StopTransaction, or a MeterValues that names a
    // transaction.
    static bool bIsTransactionMessage(const std::string& szText);
    // A StartTransaction that was dropped without a transaction id: the
    // texts of its transaction that still carry transaction id 0 are never
    // paired with another transaction of the connector, and its stop is
    // dropped (counted) when its turn comes instead of going out with 0.
    void LostStart(const std::string& szStartText);

private:
    // A transaction whose StartTransaction was resent from here (id learnt),
    // or, while pairing, one whose StartTransaction still waits (id -1).
    struct COpenTransaction
    {
        int iConnectorId;
        std::string szIdTag;
        int iTransactionId;
    };
    enum eKind
    {
        eOther,
        eStart,
        eMeter,
        eStop,
    };
    // What the pairing needs to know of a stored text.
    struct CTextInfo
    {
        eKind kind = eOther;
        std::string szUniqueId;
        int iConnectorId = -1; // -1: not in the text
        std::string szIdTag;
        int iTransactionId = -1; // -1: not in the text
    };
    static CTextInfo Inspect(const std::string& szText);
    // A stored text and what was read from it when it was stored.
    struct CEntry
    {
        std::string szText;
        CTextInfo info;
    };
    // The position among `open` of the transaction a MeterValues or a
    // StopTransaction text belongs to, or -1.
    static int iPair(const CTextInfo& info, const std::vector<COpenTransaction>& open);
    // Writes the learnt ids into every stored text that still carries
    // transaction id 0 and whose transaction is known. True when a text changed.
    bool bPatchTexts();
    void Learn(const CTextInfo& start, int iTransactionId);
    void Forget(int iTransactionId);
    std::string szOpenTransactionsFile() const;
    void WriteOpenTransactions();
    void ReadOpenTransactions();
    // Add's limit: MeterValues go first, then the oldest texts.
    bool bMakeRoom();
    bool bRemoveMeterValues(int n);
    std::string szFileContent() const;

    std::string m_szFilename;
    std::deque<CEntry> m_vBacklog;
    Velmor::CRecursiveLock m_RecursiveLock;
    int m_iTransactionId;
    std::vector<COpenTransaction> m_vOpenTransactions;
    // The file lost a write (full disk...): the next write rewrites it whole.
    bool m_bFileStale;
};
