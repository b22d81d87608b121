// Data-model node that takes part in serialisation, JSON and lookup.
#pragma once

#include <libVelmor/CObject.h>

#include <string>

namespace Json
{
class Value;
}

namespace Velmor
{

class CContextJson;

class CObjectData : public CObject
{
public:
    CObjectData(CObject* pParent, const char* pszLabel);
    ~CObjectData() override;

    bool bGetIsModified() const { return m_bIsModified; }
    void SetIsModified(bool b) { m_bIsModified = b; }

    // JSON binding of the node.
    virtual void SerializeJson(CContextJson& context, Json::Value& root, bool bIsArray, int iDepth);
    virtual int iDeserializeJson(CContextJson& context, Json::Value& root);
    virtual void DeserializeArrayJson(CContextJson& context, Json::Value& root);
    virtual int iCheckJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair);
    virtual int iCheckArrayJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair);

    virtual CObjectData* pFindChildByName(const char* pszName);
    virtual CObjectData* pFindParentByName(const char* pszName);
    virtual CObjectData* pFindParentService();
    virtual bool bIsContainer() const { return false; }

    virtual int iSiNotify(std::string* pOutput);
    // The read of the HTTP interface: write-only texts show as set or not.
    virtual int iMoRead(std::string* pOutput, std::string userName, int iDepth);
    virtual int iMoWrite(CContextJson& context, std::string* pInput, std::string* pOutput, std::string userName);
    // Access rule of every JSON operation.
    virtual bool bCheckRestriction(CContextJson& context, bool bRead);

    // Entry points of the JSON binding.
    bool bSerializeJson(CContextJson& context, std::string* pOutput, Json::Value* pJsonValue, int iDepth);
    bool bSerializeValueJson(CContextJson& context, Json::Value& value, int iDepth);
    bool bSerializeStreamJson(CContextJson& context, std::string& szText, int iDepth);
    bool bSerializeFileJson(CContextJson& context, const std::string& szPath, Json::Value* pJsonValue, int iDepth);
    bool bSerializeFileJson(CContextJson& context, const std::string& szPath, int iDepth);
    bool bSerializeDirectoryJson(CContextJson& context, const std::string& szDir, int iDepth);
    bool bDeserializeJson(CContextJson& context, std::string* pInput, Json::Value* pJsonValue);
    bool bDeserializeValueJson(CContextJson& context, Json::Value& value);
    bool bDeserializeStreamJson(CContextJson& context, const std::string& szText);
    bool bDeserializeFileJson(CContextJson& context, const std::string& szPath, int iDepth);
    bool bDeserializeDirectoryJson(CContextJson& context, const std::string& szDir, int iDepth);
    int iCheckStreamJson(CContextJson& context, std::string* pInput, std::string* pOutput, bool bRepair);

    // Error document of a refused JSON operation (only when *pOutput is empty).
    void BuildJsonError(CContextJson& context, std::string* pOutput);

    // Name of a JSON store file or directory for a label: a label is a value
    // (a unit's name, a serial number) and must never leave the store, so
    // '/', '%', control characters and the names "", "." and ".." are
    // percent-encoded. A name that would be longer than STORE_NAME_MAX bytes
    // (a file name may hold 255) is cut and ends with "~" and 16 hex digits
    // of a hash of the whole label, so that it stays unique; the element
    // keeps its whole label, which is stored inside the file.
    static std::string szStoreFileName(const std::string& szLabel);
    enum
    {
        STORE_NAME_MAX = 200,
    };
    // Writes one store file (tab-indented JSON), flushed to disk when bSync;
    // false on failure.
    static bool bWriteStoreFile(const std::string& szPath, const Json::Value& value, bool bSync = false);
    // Reads and parses one store file; -1 (logged, cause set) on failure.
    static int iReadStoreFile(CContextJson& context, const std::string& szPath, Json::Value& value);

protected:
    // True when the parent is not a data node, or is a container list: such a
    // record is a file of its own in the JSON directory store.
    bool bIsStoreFileRoot() const;

    bool m_bIsModified;
};

} // namespace Velmor
