#include <libVelmor/CContextJson.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CObjectData.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/JsonHelpers.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace Velmor
{

CObjectData::CObjectData(CObject* pParent, const char* pszLabel) : CObject(pParent, pszLabel), m_bIsModified(false)
{
    m_iAttribut = 0x00;
}

CObjectData::~CObjectData() {}

CObjectData* CObjectData::pFindChildByName(const char* pszName)
{
    if (pszName && m_szLabel == pszName) return this;
    return nullptr;
}

CObjectData* CObjectData::pFindParentByName(const char* pszName)
{
    std::string name = pszName ? pszName : "";
    for (CObject* p = this; p; p = p->pGetParent())
    {
        if (p->szGetLabel() == name)
        {
            CObjectData* pData = dynamic_cast<CObjectData*>(p);
            if (pData) return pData;
        }
    }
    VLOG(6, "m_szLabel=%s ; name=%s; not found.", m_szLabel.c_str(), name.c_str());
    return nullptr;
}

CObjectData* CObjectData::pFindParentService()
{
    if (m_szLabel == "services") return this;
    CObject* pChild = this;
    for (CObject* p = m_pParent; p; p = p->pGetParent())
    {
        if (p->szGetLabel() == "services") return dynamic_cast<CObjectData*>(pChild);
        pChild = p;
    }
    VLOG(6, "m_szLabel=%s ; name=%s; not found.", m_szLabel.c_str(), "services");
    return nullptr;
}

bool CObjectData::bCheckRestriction(CContextJson& context, bool bRead)
{
    if (bRead)
    {
        bool bAllowed = !bIsAttributeNone();
        if (bAllowed && context.m_Cmd == eNotify) bAllowed = m_bIsModified;
        if (!bAllowed)
        {
            context.m_iCodeHTTP = 403;
            context.m_szCause = "Tentative de lecture d’un attribut masqué";
        }
        return bAllowed;
    }
    bool bAllowed = !bIsReadOnly() && !bIsAttributeNone();
    if (!bAllowed)
    {
        context.m_iCodeHTTP = 403;
        context.m_szCause = "Tentative de modification d’un attribut non WRITE (ni W ni WR)";
    }
    return bAllowed;
}

bool CObjectData::bIsStoreFileRoot() const
{
    CObjectData* pParent = dynamic_cast<CObjectData*>(m_pParent);
    return !pParent || pParent->bIsContainer();
}

// ---- JSON defaults of a bare node ----

void CObjectData::SerializeJson(CContextJson&, Json::Value&, bool, int) {}

int CObjectData::iDeserializeJson(CContextJson&, Json::Value&)
{
    return 0;
}

void CObjectData::DeserializeArrayJson(CContextJson&, Json::Value&) {}

int CObjectData::iCheckJson(CContextJson&, Json::Value&, std::string*, bool)
{
    return 0;
}

int CObjectData::iCheckArrayJson(CContextJson&, Json::Value&, std::string*, bool)
{
    return 0;
}

// ---- entry points ----

bool CObjectData::bSerializeJson(CContextJson& context, std::string* pOutput, Json::Value* pJsonValue, int iDepth)
{
    Json::Value local;
    Json::Value& value = pJsonValue ? *pJsonValue : local;
    SerializeJson(context, value, false, iDepth);
    if (pOutput)
    {
        Json::FastWriter writer;
        *pOutput = writer.write(value);
    }
    return true;
}

bool CObjectData::bSerializeValueJson(CContextJson& context, Json::Value& value, int iDepth)
{
    SerializeJson(context, value, false, iDepth);
    return true;
}

bool CObjectData::bSerializeStreamJson(CContextJson& context, std::string& szText, int iDepth)
{
    Json::Value value;
    SerializeJson(context, value, false, iDepth);
    Json::FastWriter writer;
    szText = writer.write(value);
    return true;
}

bool CObjectData::bWriteStoreFile(const std::string& szPath, const Json::Value& value, bool bSync)
{
    std::ostringstream out;
    Json::StyledStreamWriter writer("\t");
    writer.write(out, value);
    std::string text = out.str();
    int fd = open(szPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool bOk = bWriteAll(fd, text);
    if (bOk && bSync && fsync(fd) != 0) bOk = false;
    if (close(fd) != 0) bOk = false;
    return bOk;
}

bool CObjectData::bSerializeFileJson(CContextJson&, const std::string& szPath, Json::Value* pJsonValue, int)
{
    Json::Value empty;
    return bWriteStoreFile(szPath, pJsonValue ? *pJsonValue : empty, true);
}

bool CObjectData::bSerializeFileJson(CContextJson& context, const std::string& szPath, int iDepth)
{
    Json::Value value;
    SerializeJson(context, value, false, iDepth);
    return bSerializeFileJson(context, szPath, &value, iDepth);
}

bool CObjectData::bSerializeDirectoryJson(CContextJson& context, const std::string& szDir, int iDepth)
{
    if (iMakeDirectory(szDir, 0777) != 0) return false;
    // The store works on paths below szDir; the process's current directory
    // is never changed (other threads rely on it).
    context.m_szDirectory = szDir;
    context.m_iFormat = SERIALIZE_JSON_FILE;
    context.m_bRoot = false;
    context.m_iCodeHTTP = 200;
    Json::Value value;
    SerializeJson(context, value, false, iDepth);
    int fd = open(szDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        syncfs(fd);
        close(fd);
    }
    return context.m_iCodeHTTP == 200;
}

bool CObjectData::bDeserializeJson(CContextJson& context, std::string* pInput, Json::Value* pJsonValue)
{
    Json::Value local;
    Json::Value& value = pJsonValue ? *pJsonValue : local;
    try
    {
        if (pInput)
        {
            std::string szError;
            if (!bJsonParse(*pInput, value, szError))
            {
                context.m_iCodeHTTP = 403;
                if (context.m_szCause.empty()) context.m_szCause = szError;
                VLOG(3, "error = %s", szError.c_str());
                return false;
            }
        }
        return iDeserializeJson(context, value) == 0;
    }
    catch (const std::exception& e)
    {
        context.m_iCodeHTTP = 403;
        context.m_szCause = "bad payload";
        VLOG(3, "error = %s", e.what());
        return false;
    }
}

bool CObjectData::bDeserializeValueJson(CContextJson& context, Json::Value& value)
{
    try
    {
        iDeserializeJson(context, value);
    }
    catch (const std::exception& e)
    {
        context.m_iCodeHTTP = 403;
        context.m_szCause = "bad payload";
        VLOG(3, "error = %s", e.what());
        return false;
    }
    return true;
}

bool CObjectData::bDeserializeStreamJson(CContextJson& context, const std::string& szText)
{
    Json::Value value;
    std::string szError;
    if (!bJsonParse(szText, value, szError))
    {
        context.m_iCodeHTTP = 403;
        if (context.m_szCause.empty()) context.m_szCause = szError;
        VLOG(3, "error = %s", szError.c_str());
        return false;
    }
    bDeserializeValueJson(context, value);
    return true;
}

int CObjectData::iReadStoreFile(CContextJson& context, const std::string& szPath, Json::Value& value)
{
    std::string text;
    if (!bReadFile(szPath, text))
    {
        VLOG(3, "fichier : %s", szPath.c_str());
        return -1;
    }
    std::string szError;
    if (!bJsonParse(text, value, szError))
    {
        VLOG(3, "error = %s", szError.c_str());
        if (context.m_szCause.empty()) context.m_szCause = szError;
        return -1;
    }
    return 0;
}

bool CObjectData::bDeserializeFileJson(CContextJson& context, const std::string& szPath, int)
{
    Json::Value value;
    if (iReadStoreFile(context, szPath, value) != 0) return false;
    CContextJson copy(context);
    try
    {
        DeserializeArrayJson(copy, value);
    }
    catch (const std::exception& e)
    {
        VLOG(3, "error = %s", e.what());
        return false;
    }
    // A failure below (a damaged file of the store) is the caller's too.
    if (copy.m_iCodeHTTP != 200)
    {
        context.m_iCodeHTTP = copy.m_iCodeHTTP;
        if (context.m_szCause.empty()) context.m_szCause = copy.m_szCause;
        return false;
    }
    return true;
}

bool CObjectData::bDeserializeDirectoryJson(CContextJson& context, const std::string& szDir, int)
{
    if (iMakeDirectory(szDir, 0777) != 0) return false;
    context.m_szDirectory = szDir;
    context.m_iFormat = SERIALIZE_JSON_FILE;
    Json::Value empty;
    try
    {
        return iDeserializeJson(context, empty) == 0;
    }
    catch (const std::exception& e)
    {
        VLOG(3, "error = %s", e.what());
        return false;
    }
}

int CObjectData::iCheckStreamJson(CContextJson& context, std::string* pInput, std::string* pOutput, bool bRepair)
{
    if (!pInput) return -1;
    try
    {
        Json::Value value;
        std::string szError;
        if (!bJsonParse(*pInput, value, szError))
        {
            context.m_iCodeHTTP = 403;
            if (context.m_szCause.empty()) context.m_szCause = szError;
            VLOG(3, "error = %s", szError.c_str());
            VLOG(3, "%s", pInput->size() > 1024 ? (pInput->substr(0, 1024) + "...").c_str() : pInput->c_str());
            BuildJsonError(context, pOutput);
            return -1;
        }
        int iRet = iCheckJson(context, value, pOutput, bRepair);
        if (iRet != 0 && context.m_iCodeHTTP == 200) context.m_iCodeHTTP = 403;
        return iRet;
    }
    catch (const std::exception& e)
    {
        context.m_iCodeHTTP = 403;
        context.m_szCause = "bad payload";
        VLOG(3, "error = %s", e.what());
        return -1;
    }
}

int CObjectData::iMoRead(std::string* pOutput, std::string userName, int iDepth)
{
    CContextJson context(eGet, userName, SERIALIZE_JSON_STREAM, false, true);
    // The interface's read: secrets show as set or not, never their value.
    context.m_bSecretsWriteOnly = true;
    try
    {
        return bSerializeJson(context, pOutput, nullptr, iDepth) ? 200 : 500;
    }
    catch (const std::exception& e)
    {
        VLOG(3, "error = %s", e.what());
        return 500;
    }
}

int CObjectData::iMoWrite(CContextJson& context, std::string* pInput, std::string* pOutput, std::string userName)
{
    context.m_szUserName = userName;
    int iRet = iCheckStreamJson(context, pInput, pOutput, false);
    if (iRet == 0)
    {
        context.m_bRoot = true;
        // A member that carries an order (a device command) reports its
        // failure through the context.
        if (bDeserializeJson(context, pInput, nullptr) && context.m_iCodeHTTP == 200) return 200;
    }
    if (context.m_iCodeHTTP == 200) context.m_iCodeHTTP = 403;
    if (pOutput && pOutput->empty()) *pOutput = context.m_szCause;
    return static_cast<int>(context.m_iCodeHTTP);
}

int CObjectData::iSiNotify(std::string* pOutput)
{
    // File format (container lists and dynamic nodes follow the store's
    // rules) without a store directory: nothing is written to disk.
    CContextJson context(eGet, "", SERIALIZE_JSON_FILE, true, true);
    try
    {
        return bSerializeJson(context, pOutput, nullptr, 1000) ? 200 : 500;
    }
    catch (const std::exception& e)
    {
        VLOG(3, "error = %s", e.what());
        return 500;
    }
}

void CObjectData::BuildJsonError(CContextJson& context, std::string* pOutput)
{
    if (!pOutput || !pOutput->empty()) return;
    Json::Value doc;
    long code = context.m_iCodeHTTP;
    if (context.m_Cmd == eDelete && (code == 405 || code == 409))
    {
        doc["object"] = szGetFullName();
    }
    else if (context.m_Cmd == ePut && (code == 403 || code == 405 || code == 409))
    {
        doc["object"] = szGetFullName();
        doc["cause"] = context.m_szCause;
    }
    *pOutput = szJsonToText(doc);
}

std::string CObjectData::szStoreFileName(const std::string& szLabel)
{
    if (szLabel.empty()) return "%";
    if (szLabel == ".") return "%2E";
    if (szLabel == "..") return "%2E%2E";
    std::string out;
    for (char c : szLabel)
    {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '%' || u < 0x20 || u == 0x7F)
        {
            char buf[4];
            snprintf(buf, sizeof(buf), "%%%02X", u);
            out += buf;
        }
        else
            out += c;
    }
    if (out.size() <= STORE_NAME_MAX) return out;
    // Cut without splitting an escape or a UTF-8 sequence, then the hash of
    // the whole label (FNV-1a, 64 bits).
    size_t cut = STORE_NAME_MAX - 20;
    size_t escape = out.rfind('%', cut - 1);
    if (escape != std::string::npos && escape + 3 > cut) cut = escape;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) cut--;
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : szLabel)
    {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char suffix[20];
    snprintf(suffix, sizeof(suffix), "~%016llx", static_cast<unsigned long long>(hash));
    return out.substr(0, cut) + suffix;
}

} // namespace Velmor
