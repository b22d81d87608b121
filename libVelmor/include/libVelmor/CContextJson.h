// Context of one JSON operation: command, formats, result code and cause.
#pragma once

#include <cstdint>
#include <string>

namespace Velmor
{

enum eSerializeFormat
{
    SERIALIZE_STREAM = 0,
    SERIALIZE_BUFFER = 1,
    SERIALIZE_FILE = 2,
    SERIALIZE_JSON_STREAM = 3,
    SERIALIZE_JSON_FILE = 4,
};

enum enumCmd
{
    eGet = 0,
    eDelete = 1,
    ePut = 2,
    ePost = 3,
    eNotify = 4,
};

class CContextJson
{
public:
    CContextJson(enumCmd cmd, const std::string& szUserName, int format, bool bPubAll, bool bOnlyPublic);
    CContextJson(const CContextJson& other) = default;
    CContextJson& operator=(const CContextJson& other) = default;

    bool bIsFile() const { return m_iFormat == SERIALIZE_JSON_FILE; }
    // A write from the HTTP interface (stream format, not a notification):
    // the only kind that may send orders to the equipment.
    bool bIsOrderWrite() const { return m_iFormat == SERIALIZE_JSON_STREAM && m_Cmd != eNotify; }
    // Records a failure; the first cause given is kept.
    void SetError(long lCodeHTTP, const std::string& szCause);

    bool m_bPubAll;
    bool m_bHashOnly;
    uint32_t m_iHash;
    int m_iFormat;
    bool m_bRoot;
    std::string m_szUserName;
    bool m_bLog;
    enumCmd m_Cmd;
    long m_iCodeHTTP;
    std::string m_szCause;
    bool m_bOnlyPublic;
    // A read or write through the HTTP interface: write-only texts (secrets)
    // are read as a placeholder, and the placeholder written back keeps the
    // stored value (see CString::SetWriteOnly). Off for every other use (the
    // stores, the equipment, the central system).
    bool m_bSecretsWriteOnly;
    // Directory of the JSON store that the current file-mode operation works
    // in (the store never changes the process's current directory).
    std::string m_szDirectory;
};

} // namespace Velmor
