// Text value node with a length range (in bytes).
//
// A text written through the JSON check pass (the HTTP interface, the
// central system's messages) must be well-formed UTF-8 and, unless the node
// is marked as free text, hold no control character (NUL included): texts
// end up in configuration files, command lines, file names and C strings,
// where a line break or a NUL changes what the text means. Values read from
// the program's own stores are not checked again: code that places a value
// in a file or a command validates it there as well.
#pragma once

#include <libVelmor/CObjectData.h>

#include <string>
#include <vector>

namespace Velmor
{

enum
{
    STRING_SIZE_MAX = 65535,
};

class CString : public CObjectData
{
public:
    CString(CObject* pParent, const char* pszLabel, const char* pszVal = nullptr);
    CString(CObject* pParent, const char* pszLabel, const char* pszVal, int sizeMin, int sizeMax,
            const char* pszInit);
    ~CString() override;

    const std::string& szGetVal() const { return m_Val; }
    const std::string& szGetValInit() const { return m_ValInit; }
    int iGetSize() const { return static_cast<int>(m_Val.size()); }
    int iGetSizeMin() const { return m_SizeMin; }
    int iGetSizeMax() const { return m_SizeMax; }
    void SetSizeMin(int n) { m_SizeMin = n; }
    void SetSizeMax(int n) { m_SizeMax = n; }
    void SetValInit(const std::string& s) { m_ValInit = s; }
    // Free text (a message body, a data transfer): control characters are
    // accepted by the check pass. Off by default.
    void SetControlCharsAllowed(bool b) { m_bControlCharsAllowed = b; }
    bool bControlCharsAllowed() const { return m_bControlCharsAllowed; }
    // A secret (a password, a key): an interface read (context with
    // m_bSecretsWriteOnly) shows WRITE_ONLY_PLACEHOLDER when a value is set
    // and "" when it is empty; the placeholder written back through such a
    // context keeps the stored value. The stores and every other use see
    // the value itself; nothing of this flag is stored. Off by default.
    void SetWriteOnly(bool b) { m_bWriteOnly = b; }
    bool bIsWriteOnly() const { return m_bWriteOnly; }
    static const char* const WRITE_ONLY_PLACEHOLDER;

    void SetVal(const std::string& v);
    void Reset() override;
    void Resize(int n);
    std::vector<std::string> vSplitString(char sep) const;

    // Assignment stores the value and clears null without marking the node
    // modified.
    CString& operator=(const std::string& v);
    CString& operator=(const char* v);

    int iSerialize(CSerialize& s) override;
    int iCheckStatus(CSerialize& s, bool bRepair) override;

    void SerializeJson(CContextJson& context, Json::Value& root, bool bIsArray, int iDepth) override;
    int iCheckJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair) override;
    int iCheckArrayJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair) override;
    int iDeserializeJson(CContextJson& context, Json::Value& root) override;
    void DeserializeArrayJson(CContextJson& context, Json::Value& root) override;

protected:
    bool bLengthOk(size_t n) const;
    // Well-formed UTF-8, without control characters unless they are allowed.
    bool bTextOk(const std::string& v) const;
    int Refuse(CContextJson& context, std::string* pOutput, bool bRepair, const Json::Value& value,
               bool bValueCause);
    void Apply(const Json::Value& m);

    std::string m_Val;
    std::string m_ValInit;
    int m_SizeMin;
    int m_SizeMax;
    bool m_bControlCharsAllowed = false;
    bool m_bWriteOnly = false;

private:
    // The placeholder of a write-only value written through the interface:
    // the stored value stays.
    bool bKeepsStoredSecret(const CContextJson& context, const Json::Value& m) const;
};

} // namespace Velmor
