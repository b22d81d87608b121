#include "ocpp/CBacklog.h"

#include "ocpp/CFrameAssembler.h"
#include "ocpp/COcppExchange.h"

#include <libDataModel/CMessageErrorOCPP.h>
#include <libDataModel/CMeterValuesResponse.h>
#include <libDataModel/CStartTransactionResponse.h>
#include <libDataModel/CStopTransactionResponse.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/StringUtils.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const ZERO_TRANSACTION_ID = "\"transactionId\":0";

bool bEndsWithNewline(const std::string& s)
{
    return !s.empty() && s.back() == '\n';
}

// Removes the temporary files a rewrite interrupted by a crash left beside
// the file ("<name>.tmpXXXXXX").
void RemoveStaleTemporaries(const std::string& szPath)
{
    std::string szDir = Velmor::Dirname(szPath);
    std::string szPrefix = Velmor::Basename(szPath) + ".tmp";
    std::vector<std::string> vNames;
    if (Velmor::iReadDirectoryList(szDir, vNames) != 0)
    {
        // The temporaries stay (the backlog itself is read from its file).
        int iErr = errno;
        if (iErr != ENOENT) VLOG(3, "%s: %s", szDir.c_str(), Velmor::CLogger::strerrorT(iErr).c_str());
        return;
    }
    for (const std::string& szName : vNames)
        if (szName.size() == szPrefix.size() + 6 && szName.compare(0, szPrefix.size(), szPrefix) == 0)
            unlink((szDir + "/" + szName).c_str());
}
} // namespace

CBacklog::CBacklog() : m_iTransactionId(-1), m_bFileStale(false) {}

CBacklog::~CBacklog() {}

void CBacklog::SetFilename(const std::string& szFilename)
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    m_szFilename = szFilename;
}

std::string CBacklog::szGetFilename()
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    return m_szFilename;
}

size_t CBacklog::lGetSize()
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    return m_vBacklog.size();
}

std::vector<std::string> CBacklog::vGetTexts()
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    std::vector<std::string> vTexts;
    for (const CEntry& e : m_vBacklog)
        vTexts.push_back(e.szText);
    return vTexts;
}

uint32_t CBacklog::iGetHighestUniqueId()
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    uint32_t iHighest = 0;
    for (const CEntry& e : m_vBacklog)
    {
        const std::string& szId = e.info.szUniqueId;
        if (szId.empty() || szId.size() > 10 || szId.find_first_not_of("0123456789") != std::string::npos) continue;
        unsigned long long lId = std::stoull(szId);
        if (lId <= UINT32_MAX && lId > iHighest) iHighest = static_cast<uint32_t>(lId);
    }
    return iHighest;
}

int CBacklog::iGetTransactionId()
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    return m_iTransactionId;
}

CBacklog::CTextInfo CBacklog::Inspect(const std::string& szText)
{
    CTextInfo info;
    // One frame and nothing else but blanks around it.
    size_t lStart = szText.find_first_not_of(" \t\r\n");
    size_t lEnd = 0;
    if (lStart == std::string::npos || szText[lStart] != '[' ||
        CFrameAssembler::eScanFrame(szText.data() + lStart, szText.size() - lStart, &lEnd) !=
            CFrameAssembler::eComplete ||
        szText.find_first_not_of(" \t\r\n", lStart + lEnd + 1) != std::string::npos)
        return info;
    Json::Value root;
    std::string szError;
    if (!Velmor::bJsonParse(szText, root, szError) || !root.isArray() || root.size() < 3) return info;
    if (!root[0].isInt() || root[0].asInt() != 2 || !root[1].isString() || !root[2].isString()) return info;
    const std::string szAction = root[2].asString();
    if (szAction == "StartTransaction")
        info.kind = eStart;
    else if (szAction == "StopTransaction")
        info.kind = eStop;
    else if (szAction == "MeterValues")
        info.kind = eMeter;
    else
        return info;
    info.szUniqueId = root[1].asString();
    if (root.size() > 3 && root[3].isObject())
    {
        const Json::Value& payload = root[3];
        const Json::Value* p = Velmor::pJsonMember(payload, "connectorId");
        if (p && p->isInt()) info.iConnectorId = p->asInt();
        p = Velmor::pJsonMember(payload, "idTag");
        if (p && p->isString()) info.szIdTag = p->asString();
        p = Velmor::pJsonMember(payload, "transactionId");
        if (p && p->isInt()) info.iTransactionId = p->asInt();
    }
    return info;
}

bool CBacklog::bIsTransactionText(const std::string& szText)
{
    return Inspect(szText).kind != eOther;
}

bool CBacklog::bIsTransactionMessage(const std::string& szText)
{
    CTextInfo info = Inspect(szText);
    return info.kind == eStart || info.kind == eStop || (info.kind == eMeter && info.iTransactionId >= 0);
}

void CBacklog::LostStart(const std::string& szStartText)
{
    CTextInfo info = Inspect(szStartText);
    if (info.kind != eStart) return;
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    Learn(info, -1);
}

int CBacklog::iPair(const CTextInfo& info, const std::vector<COpenTransaction>& open)
{
    if (open.empty()) return -1;
    const int iLast = static_cast<int>(open.size()) - 1;
    if (info.kind == eMeter)
    {
        if (info.iConnectorId < 0) return iLast;
        for (int i = iLast; i >= 0; i--)
            if (open[static_cast<size_t>(i)].iConnectorId == info.iConnectorId) return i;
        return -1;
    }
    if (info.kind != eStop) return -1;
    if (open.size() == 1) return 0;
    int iFound = -1;
    int iMatches = 0;
    if (!info.szIdTag.empty())
        for (int i = 0; i <= iLast; i++)
            if (open[static_cast<size_t>(i)].szIdTag == info.szIdTag)
            {
                iFound = i;
                iMatches++;
            }
    return iMatches == 1 ? iFound : iLast;
}

bool CBacklog::bPatchTexts()
{
    std::vector<COpenTransaction> open = m_vOpenTransactions;
    bool bChanged = false;
    for (CEntry& entry : m_vBacklog)
    {
        std::string& szText = entry.szText;
        CTextInfo& info = entry.info;
        if (info.kind == eStart)
        {
            for (size_t i = open.size(); i-- > 0;)
                if (open[i].iConnectorId == info.iConnectorId)
                    open.erase(open.begin() + static_cast<long>(i));
            open.push_back({info.iConnectorId, info.szIdTag, -1});
            continue;
        }
        if (info.kind != eMeter && info.kind != eStop) continue;
        size_t lZero = szText.find(ZERO_TRANSACTION_ID);
        if (lZero == std::string::npos)
        {
            // A StopTransaction that already carries its id closes it.
            if (info.kind == eStop)
                for (size_t i = open.size(); i-- > 0;)
                    if (open[i].iTransactionId == info.iTransactionId)
                        open.erase(open.begin() + static_cast<long>(i));
            continue;
        }
        int i = iPair(info, open);
        if (i < 0) continue;
        int iId = open[static_cast<size_t>(i)].iTransactionId;
        if (iId > 0)
        {
            szText.replace(lZero, strlen(ZERO_TRANSACTION_ID), "\"transactionId\":" + std::to_string(iId));
            info.iTransactionId = iId;
            bChanged = true;
        }
        if (info.kind == eStop) open.erase(open.begin() + i);
    }
    return bChanged;
}

void CBacklog::Learn(const CTextInfo& start, int iTransactionId)
{
    m_iTransactionId = iTransactionId;
    for (size_t i = m_vOpenTransactions.size(); i-- > 0;)
        if (m_vOpenTransactions[i].iConnectorId == start.iConnectorId)
            m_vOpenTransactions.erase(m_vOpenTransactions.begin() + static_cast<long>(i));
    m_vOpenTransactions.push_back({start.iConnectorId, start.szIdTag, iTransactionId});
    WriteOpenTransactions();
}

void CBacklog::Forget(int iTransactionId)
{
    m_iTransactionId = -1;
    for (size_t i = m_vOpenTransactions.size(); i-- > 0;)
        if (m_vOpenTransactions[i].iTransactionId == iTransactionId)
            m_vOpenTransactions.erase(m_vOpenTransactions.begin() + static_cast<long>(i));
    WriteOpenTransactions();
}

std::string CBacklog::szOpenTransactionsFile() const
{
    return m_szFilename.empty() ? std::string() : m_szFilename + ".open";
}

void CBacklog::WriteOpenTransactions()
{
    std::string szPath = szOpenTransactionsFile();
    if (szPath.empty()) return;
    Json::Value all(Json::arrayValue);
    for (const COpenTransaction& t : m_vOpenTransactions)
    {
        Json::Value v;
        v["connectorId"] = t.iConnectorId;
        v["idTag"] = t.szIdTag;
        v["transactionId"] = t.iTransactionId;
        all.append(v);
    }
    if (!Velmor::bWriteFileAtomic(szPath, Velmor::szJsonToText(all) + "\n"))
        VLOG(3, "%s not written: %s", szPath.c_str(), strerror(errno));
}

void CBacklog::ReadOpenTransactions()
{
    std::string szPath = szOpenTransactionsFile();
    std::string szContent;
    Json::Value all;
    std::string szError;
    if (szPath.empty() || !Velmor::bReadFile(szPath, szContent) ||
        !Velmor::bJsonParse(szContent, all, szError) || !all.isArray())
        return;
    for (const Json::Value& v : all)
    {
        if (!v.isObject() || !v["connectorId"].isInt() || !v["idTag"].isString() ||
            !v["transactionId"].isInt())
            continue;
        m_vOpenTransactions.push_back(
            {v["connectorId"].asInt(), v["idTag"].asString(), v["transactionId"].asInt()});
    }
}

bool CBacklog::bRemoveMeterValues(int n)
{
    bool bRemoved = false;
    auto it = m_vBacklog.begin();
    for (int i = 0; i < n && it != m_vBacklog.end(); i++)
    {
        if (it->info.kind == eMeter)
        {
            it = m_vBacklog.erase(it);
            bRemoved = true;
        }
        else
            ++it;
    }
    return bRemoved;
}

void CBacklog::RemoveMeterValues(int n)
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    bRemoveMeterValues(n);
    WriteFile();
}

bool CBacklog::bMakeRoom()
{
    if (m_vBacklog.size() < BACKLOG_SIZE_MAX) return false;
    bRemoveMeterValues(BACKLOG_METERVALUES_DROPPED);
    if (m_vBacklog.size() >= BACKLOG_SIZE_MAX)
    {
        VLOG(4, "backlog full, oldest text dropped: %s", m_vBacklog.front().szText.c_str());
        m_vBacklog.pop_front();
    }
    return true;
}

void CBacklog::Add(const std::string& szText)
{
    CTextInfo info = Inspect(szText);
    if (info.kind == eOther) return;
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    bool bRewrite = bMakeRoom();
    m_vBacklog.push_back({szText, info});
    if (bRewrite || m_bFileStale)
        WriteFile();
    else
        AppendFile(szText);
}

std::string CBacklog::szFileContent() const
{
    std::string szContent;
    for (const CEntry& e : m_vBacklog)
    {
        const std::string& szText = e.szText;
        szContent += szText;
        if (!bEndsWithNewline(szText)) szContent += '\n';
    }
    return szContent;
}

void CBacklog::WriteFile()
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    if (m_szFilename.empty()) return;
    if (Velmor::bWriteFileAtomic(m_szFilename, szFileContent()))
        m_bFileStale = false;
    else
    {
        m_bFileStale = true;
        VLOG(3, "backlog %s not written: %s", m_szFilename.c_str(), strerror(errno));
    }
}

void CBacklog::AppendFile(const std::string& szText)
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    if (m_szFilename.empty()) return;
    bool bCreated = !Velmor::bFileExists(m_szFilename);
    int fd = open(m_szFilename.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        m_bFileStale = true;
        VLOG(4, "backlog %s not opened: %s", m_szFilename.c_str(), strerror(errno));
        return;
    }
    std::string szLine;
    // A line cut by a power failure is ended first, so that the new text
    // keeps a line of its own (the cut one is dropped when read back).
    struct stat st;
    char last = '\n';
    if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        szLine = "\n";
    szLine += szText;
    if (!bEndsWithNewline(szLine)) szLine += '\n';
    bool bOk = Velmor::bWriteAll(fd, szLine) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0) bOk = false;
    if (!bOk)
    {
        m_bFileStale = true;
        VLOG(3, "backlog %s not written: %s", m_szFilename.c_str(), strerror(err));
        return;
    }
    if (bCreated) Velmor::SyncDirectoryOf(m_szFilename);
}

void CBacklog::ReadFile()
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    m_vBacklog.clear();
    m_vOpenTransactions.clear();
    m_iTransactionId = -1;
    if (m_szFilename.empty()) return;
    RemoveStaleTemporaries(m_szFilename);
    RemoveStaleTemporaries(szOpenTransactionsFile());
    ReadOpenTransactions();
    std::string szContent;
    if (!Velmor::bReadFile(m_szFilename, szContent)) return;
    // A cut last line, or lines that are no transaction message, are dropped.
    bool bRewrite = !szContent.empty() && !bEndsWithNewline(szContent);
    size_t lPos = 0;
    while (lPos < szContent.size())
    {
        size_t lEnd = szContent.find('\n', lPos);
        if (lEnd == std::string::npos) lEnd = szContent.size();
        std::string szLine = szContent.substr(lPos, lEnd - lPos);
        lPos = lEnd + 1;
        if (szLine.empty())
        {
            bRewrite = true;
            continue;
        }
        CTextInfo info = Inspect(szLine);
        if (info.kind == eOther)
        {
            VLOG(4, "backlog line dropped: %s", szLine.c_str());
            bRewrite = true;
            continue;
        }
        if (bMakeRoom()) bRewrite = true;
        m_vBacklog.push_back({szLine + "\n", info});
    }
    if (bRewrite) WriteFile();
}

int CBacklog::iTryToSendAll(COcppExchange* pClient)
{
    if (!pClient) return -1;
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    int iResult = 0;
    // A text is only sent as the file holds it: an id it received is written
    // before it goes out.
    if (bPatchTexts()) WriteFile();
    bool bUnwritten = false;
    const size_t lSteps = m_vBacklog.size();
    for (size_t lStep = 0; lStep < lSteps && !m_vBacklog.empty(); lStep++)
    {
        const std::string szText = m_vBacklog.front().szText;
        const CTextInfo info = m_vBacklog.front().info;
        const char* szId = info.szUniqueId.c_str();
        DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
        long lRet = 0;
        bool bRewriteNow = false;
        if (info.kind == eStop && szText.find(ZERO_TRANSACTION_ID) != std::string::npos)
        {
            // A stop still without its transaction id and no StartTransaction
            // before it: its start was answered without an id (or dropped).
            // Sent with 0 it would bill nothing. (Meter values in that case
            // go with 0 as they always did: they bill nothing either way.)
            int i = iPair(info, m_vOpenTransactions);
            if (i < 0 || m_vOpenTransactions[static_cast<size_t>(i)].iTransactionId < 0)
            {
                pClient->DropTransactionMessage(szText, "its StartTransaction got no transaction id");
                if (i >= 0)
                {
                    m_vOpenTransactions.erase(m_vOpenTransactions.begin() + i);
                    WriteOpenTransactions();
                }
                m_vBacklog.pop_front();
                bUnwritten = true;
                continue;
            }
        }
        if (info.kind == eStart)
        {
            VLOG(6, "unique ID  = %s", szId);
            DATA_MODEL::CStartTransactionResponse response(nullptr, "CStartTransactionResponse");
            lRet = pClient->lResendText(szText, info.szUniqueId, &response, &error);
            if (lRet == 0)
            {
                Learn(info, response.m_TransactionId.iGetVal());
                VLOG(6, "StartTransaction :  unique ID = %s ,TransactionId = %d", szId, m_iTransactionId);
                // The texts of this transaction get its id now, and the file
                // holds them with it before anything else is sent.
                m_vBacklog.pop_front();
                bPatchTexts();
                bRewriteNow = true;
            }
            else
                VLOG(3, "StartTransaction ERROR COM :  unique ID = %s", szId);
        }
        else if (info.kind == eStop)
        {
            DATA_MODEL::CStopTransactionResponse response(nullptr, "CStopTransactionResponse");
            lRet = pClient->lResendText(szText, info.szUniqueId, &response, &error);
            if (lRet == 0)
            {
                VLOG(6, "StopTransaction :  unique ID = %s ,TransactionId = %d", szId, info.iTransactionId);
                Forget(info.iTransactionId);
                m_vBacklog.pop_front();
                bRewriteNow = true;
            }
            else
                VLOG(3, "StopTransaction ERROR COM:  unique ID = %s ,TransactionId = %d", szId,
                     info.iTransactionId);
        }
        else if (info.kind == eMeter)
        {
            DATA_MODEL::CMeterValuesResponse response(nullptr, "CMeterValuesResponse");
            lRet = pClient->lResendText(szText, info.szUniqueId, &response, &error);
            if (lRet == 0)
            {
                VLOG(6, "CMeterValuesResponse :  unique ID = %s ,TransactionId = %d", szId,
                     info.iTransactionId);
                m_vBacklog.pop_front();
                bUnwritten = true;
            }
            else
                VLOG(3, "CMeterValuesResponse ERROR COM:  unique ID = %s ,TransactionId = %d", szId,
                     info.iTransactionId);
        }
        else
            m_vBacklog.pop_front();
        if (lRet == COcppExchange::ANSWER_REFUSED)
        {
            // Dropped (logged and counted by the client, which also keeps a
            // dropped start's connector from pairing): the next one goes.
            if (info.kind == eStop && info.iTransactionId >= 0) Forget(info.iTransactionId);
            m_vBacklog.pop_front();
            WriteFile();
            bUnwritten = false;
            continue;
        }
        if (lRet != 0)
        {
            VLOG(3, "ERROR COM");
            iResult = static_cast<int>(lRet);
            break;
        }
        VLOG(6, "SENT : %s", szText.c_str());
        if (bRewriteNow)
        {
            WriteFile();
            bUnwritten = false;
        }
    }
    if (bUnwritten) WriteFile();
    return iResult;
}
