// The transaction history of the badges: one CSV file per file name (the
// callers use the badge's idTag) under "/var/zolt/tagHistory/", one line per
// transaction start or stop. The node's value names the file that its JSON
// form shows; serialising reads that file, deserialising changes nothing.
//
// Bounds: the history shares its disk with the backlogs and the database,
// and any badge makes a file. A file is cut once above FILE_SIZE_MAX to its
// last lines (at most FILE_LINES_KEPT, FILE_SIZE_KEPT bytes); the directory
// holds at most HISTORY_FILES_MAX files and HISTORY_BYTES_MAX bytes, the
// least recently written going first; and no line is written while the disk
// has less free room than the reserve (a quarter of the disk, at most
// FREE_RESERVE_MAX bytes), which stays for the backlogs and the database.
#pragma once

#include <libVelmor/CDMString.h>
#include <libVelmor/CRecursiveLock.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

class CFileBacklog : public Velmor::CDMString
{
public:
    enum
    {
        LINE_SIZE_MAX = 1023,
        FILE_SIZE_MAX = 50000,
        FILE_LINES_KEPT = 500,
        FILE_SIZE_KEPT = 40000,
        HISTORY_FILES_MAX = 500,
        HISTORY_BYTES_MAX = 2 * 1024 * 1024,
        FREE_RESERVE_MAX = 16 * 1024 * 1024,
    };
    static const char* const m_szHeader;

    CFileBacklog(Velmor::CObject* pParent, const char* szLabel, const char* szValue);

    // Formats one line (at most 1023 characters) and appends it to the file.
    void Add(const char* szFile, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Add(const char* szFile, std::string line);
    // The file's content ("" when it cannot be read).
    std::string ReadFile(const char* szFile);
    // Cuts a file above FILE_SIZE_MAX bytes to its last lines.
    void TruncFile(const char* szFile);
    // Appends the line (the header first when the file is empty), within
    // the bounds above.
    void AppendFile(const char* szFile, std::string line);
    // The path of a history file; the name is made safe for the file system.
    static std::string szGetPath(const char* szFile);

    void SerializeJson(Velmor::CContextJson& context, Json::Value& root, bool bIsArray, int iDepth) override;
    int iDeserializeJson(Velmor::CContextJson& context, Json::Value& root) override;
    void DeserializeArrayJson(Velmor::CContextJson& context, Json::Value& root) override;

private:
    // Under m_RecursiveLock: the directory's files, in the order they were
    // last written (read from the directory when it is first used).
    struct CEntry
    {
        uint64_t iOrder;
        uint64_t lSize;
    };
    void IndexDirectory(const std::string& szDir);
    // Makes room for lBytes more in the named file (removing the least
    // recently written others); false when there is none to make.
    bool bMakeRoom(const std::string& szDir, const std::string& szName, uint64_t lBytes);
    void Written(const std::string& szName, uint64_t lSize);
    // True when the disk of the directory keeps its reserve after lBytes.
    bool bAboveReserve(const std::string& szDir, uint64_t lBytes);

    Velmor::CRecursiveLock m_RecursiveLock;
    std::string m_szIndexedDir;
    std::map<std::string, CEntry> m_mapFiles;
    std::set<std::pair<uint64_t, std::string>> m_setOrder;
    uint64_t m_iNextOrder = 0;
    uint64_t m_lTotal = 0;
    bool m_bReserveLogged = false;
};
