#include "ocpp/CFileBacklog.h"

#include "ocpp/HistoryFileName.h"

#include <libVelmor/CLogger.h>
#include <libVelmor/CPath.h>
#include <libVelmor/FileUtils.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <unistd.h>
#include <vector>

const char* const CFileBacklog::m_szHeader =
    "timestamp;start;idTag;meter;transactionId;reservationId;chargePointID;connectorId;reason";

namespace
{
const char* const PATH_TAG_HISTORY = "/var/zolt/tagHistory/";
}

CFileBacklog::CFileBacklog(Velmor::CObject* pParent, const char* szLabel, const char* szValue)
    : CDMString(pParent, szLabel, szValue)
{
}

std::string CFileBacklog::szGetPath(const char* szFile)
{
    return Velmor::CPath::szResolve(std::string(PATH_TAG_HISTORY) + szHistoryFileName(szFile ? szFile : ""));
}

void CFileBacklog::Add(const char* szFile, const char* format, ...)
{
    char line[LINE_SIZE_MAX + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    AppendFile(szFile, line);
}

void CFileBacklog::Add(const char* szFile, std::string line)
{
    AppendFile(szFile, std::move(line));
}

std::string CFileBacklog::ReadFile(const char* szFile)
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    std::string szContent;
    if (!szFile || !*szFile || !Velmor::bReadFile(szGetPath(szFile), szContent)) return std::string();
    return szContent;
}

void CFileBacklog::TruncFile(const char* szFile)
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    if (!szFile || !*szFile) return;
    std::string szPath = szGetPath(szFile);
    struct stat st;
    if (stat(szPath.c_str(), &st) != 0 || st.st_size <= FILE_SIZE_MAX) return;
    std::string szContent;
    if (!Velmor::bReadFile(szPath, szContent)) return;
    // The last lines, as many as FILE_LINES_KEPT and FILE_SIZE_KEPT bytes
    // allow (lines of any length: the file never stays above its limit).
    std::deque<std::string> vLines;
    size_t lKept = 0;
    size_t lEnd = szContent.size();
    if (lEnd > 0 && szContent[lEnd - 1] == '\n') lEnd--;
    while (vLines.size() < FILE_LINES_KEPT)
    {
        size_t lStart = lEnd == 0 ? 0 : szContent.rfind('\n', lEnd - 1);
        lStart = lStart == std::string::npos || lEnd == 0 ? 0 : lStart + 1;
        std::string szLine = szContent.substr(lStart, lEnd - lStart);
        if (lKept + szLine.size() + 1 > FILE_SIZE_KEPT) break;
        lKept += szLine.size() + 1;
        vLines.push_front(szLine);
        if (lStart == 0) break;
        lEnd = lStart - 1;
    }
    std::string szKept;
    for (const std::string& s : vLines)
        szKept += s + "\n";
    if (!Velmor::bWriteFileAtomic(szPath, szKept))
    {
        VLOG(3, "%s not rewritten", szPath.c_str());
        return;
    }
    // The size of a file the history knows follows the cut.
    const std::string szName = szPath.substr(szPath.rfind('/') + 1);
    auto it = m_mapFiles.find(szName);
    if (it != m_mapFiles.end() && szPath.compare(0, m_szIndexedDir.size(), m_szIndexedDir) == 0)
    {
        m_lTotal -= it->second.lSize;
        it->second.lSize = szKept.size();
        m_lTotal += szKept.size();
    }
}

void CFileBacklog::IndexDirectory(const std::string& szDir)
{
    m_szIndexedDir = szDir;
    m_mapFiles.clear();
    m_setOrder.clear();
    m_lTotal = 0;
    std::vector<std::tuple<int64_t, std::string, uint64_t>> files;
    DIR* pDir = opendir(szDir.c_str());
    if (pDir)
    {
        while (struct dirent* e = readdir(pDir))
        {
            struct stat st;
            std::string szName = e->d_name;
            if (szName == "." || szName == ".." || stat((szDir + szName).c_str(), &st) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            int64_t lWritten = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            files.emplace_back(lWritten, szName, static_cast<uint64_t>(st.st_size));
        }
        closedir(pDir);
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        Written(std::get<1>(f), std::get<2>(f));
}

void CFileBacklog::Written(const std::string& szName, uint64_t lSize)
{
    auto it = m_mapFiles.find(szName);
    if (it != m_mapFiles.end())
    {
        m_setOrder.erase(std::make_pair(it->second.iOrder, szName));
        m_lTotal -= it->second.lSize;
    }
    CEntry& entry = m_mapFiles[szName];
    entry.iOrder = m_iNextOrder++;
    entry.lSize = lSize;
    m_setOrder.insert(std::make_pair(entry.iOrder, szName));
    m_lTotal += lSize;
}

bool CFileBacklog::bMakeRoom(const std::string& szDir, const std::string& szName, uint64_t lBytes)
{
    auto it = m_mapFiles.find(szName);
    const bool bKnown = it != m_mapFiles.end();
    auto bFits = [&]
    {
        size_t lCount = m_mapFiles.size() + (bKnown ? 0 : 1);
        return lCount <= HISTORY_FILES_MAX && m_lTotal + lBytes <= static_cast<uint64_t>(HISTORY_BYTES_MAX);
    };
    while (!bFits())
    {
        auto victim = m_setOrder.begin();
        if (victim != m_setOrder.end() && victim->second == szName) ++victim;
        if (victim == m_setOrder.end()) return false;
        const std::string szVictim = victim->second;
        if (unlink((szDir + szVictim).c_str()) != 0 && errno != ENOENT)
        {
            VLOG(3, "%s%s not removed: %s", szDir.c_str(), szVictim.c_str(), Velmor::CLogger::strerrorT(errno).c_str());
            return false;
        }
        m_lTotal -= m_mapFiles[szVictim].lSize;
        m_mapFiles.erase(szVictim);
        m_setOrder.erase(victim);
    }
    return true;
}

bool CFileBacklog::bAboveReserve(const std::string& szDir, uint64_t lBytes)
{
    struct statvfs vfs;
    if (statvfs(szDir.c_str(), &vfs) != 0) return true;
    const uint64_t lDisk = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    const uint64_t lFree = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const uint64_t lReserve = std::min<uint64_t>(FREE_RESERVE_MAX, lDisk / 4);
    const bool bAbove = lFree >= lReserve + lBytes;
    if (!bAbove && !m_bReserveLogged)
        VLOG(3, "badge history not written: the disk of %s keeps its last %llu bytes for the backlogs and the database",
             szDir.c_str(), static_cast<unsigned long long>(lReserve));
    m_bReserveLogged = !bAbove;
    return bAbove;
}

void CFileBacklog::AppendFile(const char* szFile, std::string line)
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    if (!szFile || !*szFile) return;
    std::string szPath = szGetPath(szFile);
    const std::string szDir = szPath.substr(0, szPath.rfind('/') + 1);
    const std::string szName = szPath.substr(szDir.size());
    if (szDir != m_szIndexedDir) IndexDirectory(szDir);
    TruncFile(szFile);
    struct stat st;
    const bool bExists = stat(szPath.c_str(), &st) == 0;
    const uint64_t lSize = bExists ? static_cast<uint64_t>(st.st_size) : 0;
    std::string szText;
    if (lSize == 0) szText = std::string(m_szHeader) + "\n";
    szText += line + "\n";
    if (!bAboveReserve(szDir, szText.size())) return;
    // The file as the history knows it, before room is made beside it.
    if (bExists) Written(szName, lSize);
    if (!bMakeRoom(szDir, szName, szText.size())) return;
    int fd = open(szPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (!Velmor::bWriteAll(fd, szText)) VLOG(3, "%s not written", szPath.c_str());
    if (fstat(fd, &st) == 0) Written(szName, static_cast<uint64_t>(st.st_size));
    close(fd);
}

void CFileBacklog::SerializeJson(Velmor::CContextJson& context, Json::Value& root, bool bIsArray, int iDepth)
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    // The JSON form shows the content of the file the value names.
    std::string szName = m_Val;
    m_Val = ReadFile(szName.c_str());
    CDMString::SerializeJson(context, root, bIsArray, iDepth);
    m_Val = szName;
}

int CFileBacklog::iDeserializeJson(Velmor::CContextJson&, Json::Value&)
{
    return 0;
}

void CFileBacklog::DeserializeArrayJson(Velmor::CContextJson&, Json::Value&) {}
