#include "database/CDMDataBase.h"

#include <libVelmor/CClock.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CPath.h>
#include <libVelmor/CSerializeFile.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/JsonHelpers.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

Velmor::CNumber<unsigned short> CDMDataBase::m_FileVersion(nullptr, "versionFileBdd", DATABASE_VERSION, 0, 65535, 1);

CDMDataBase::CDMDataBase(Velmor::CObject* pParent, const char* pszLabel, int /*iSize*/)
    : CDMObject(pParent, pszLabel), m_DMConfig(this, "config"), m_DMVersion(this, "version"),
      m_CurrentTime(this, "currentTime"), m_DMIdTagInfoList(this, "idTagInfoList", 1500), m_DeviceHostName("zolt-manager")
{
    m_CurrentTime.SetAttributeDynamic(true);
    m_CurrentTime.GetCurrentDateTime();
    m_DMIdTagInfoList.SetIsContainer(true);
    iAdd(&m_DMConfig);
    iAdd(&m_DMVersion);
    iAdd(&m_CurrentTime);
    iAdd(&m_DMIdTagInfoList);
}

CDMDataBase::~CDMDataBase()
{
    m_DMConfig.m_DMListChargePoint.StopThread();
}

std::string CDMDataBase::szBinaryPath()
{
    return Velmor::CPath::szResolve("/var/zolt/bdd.dat");
}

std::string CDMDataBase::szBackupPath()
{
    return Velmor::CPath::szResolve("/var/zolt/bdd.dat.bck");
}

std::string CDMDataBase::szJsonDirectory()
{
    return Velmor::CPath::szResolve("/var/zolt/database/");
}

int CDMDataBase::iSaveDatabase(const std::string& szBdd)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return -1;
    std::string szNew = szBdd + ".new";
    FILE* pFile = fopen(szNew.c_str(), "wbe");
    if (!pFile)
    {
        VLOG(3, "%s ;echec ecriture %s ; iRet = %d", m_szLabel.c_str(), szBdd.c_str(), -1);
        return -1;
    }
    m_FileVersion.SetVal(DATABASE_VERSION);
    int iRet;
    {
        Velmor::CSerializeFile s(pFile, true, false, 1);
        iRet = m_FileVersion.iSerialize(s);
        if (iRet == 0) iRet = iSerialize(s);
    }
    if (fflush(pFile) != 0 || fsync(fileno(pFile)) != 0) iRet = iRet ? iRet : -1;
    if (fclose(pFile) != 0) iRet = iRet ? iRet : -1;
    if (iRet == 0)
    {
        std::string szBackup = szBdd + ".bck";
        if (Velmor::bFileExists(szBdd) && rename(szBdd.c_str(), szBackup.c_str()) != 0) iRet = -1;
        if (iRet == 0 && rename(szNew.c_str(), szBdd.c_str()) != 0) iRet = -1;
        Velmor::SyncDirectoryOf(szBdd);
    }
    if (iRet != 0)
    {
        unlink(szNew.c_str());
        VLOG(3, "%s ;echec ecriture %s ; iRet = %d", m_szLabel.c_str(), szBdd.c_str(), iRet);
    }
    return iRet;
}

int CDMDataBase::iReadDatabase(const std::string& szPath)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return -1;
    FILE* pFile = fopen(szPath.c_str(), "rbe");
    if (!pFile)
    {
        // No file yet (a fresh board) is not a fault; one that cannot be
        // opened is.
        const bool bMissing = errno == ENOENT;
        VLOG(bMissing ? 6 : 3, "%s; echec lecture %s ;iRet = %d", m_szLabel.c_str(), szPath.c_str(), -1);
        return bMissing ? READ_MISSING : -1;
    }
    int iRet;
    {
        Velmor::CSerializeFile s(pFile, false, false, 1);
        iRet = m_FileVersion.iSerialize(s);
        if (iRet == 0 && m_FileVersion.iGetVal() != DATABASE_VERSION)
        {
            // A file of an older program: its data comes back through the
            // JSON store's migration.
            VLOG(4, "%s; changement de version BDD %s ;old = %d - new = %d", m_szLabel.c_str(), szPath.c_str(),
                 static_cast<int>(m_FileVersion.iGetVal()), static_cast<int>(DATABASE_VERSION));
            fclose(pFile);
            return READ_OTHER_VERSION;
        }
        else if (iRet == 0)
            iRet = iSerialize(s);
        else
            iRet = -1;
    }
    fclose(pFile);
    if (iRet != 0) VLOG(3, "%s; echec lecture %s ;iRet = %d", m_szLabel.c_str(), szPath.c_str(), iRet);
    return iRet;
}

int CDMDataBase::iSaveJsonDatabase(const std::string& szDir)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return -1;
    Velmor::CContextJson context(Velmor::eGet, "", Velmor::SERIALIZE_JSON_FILE, true, true);
    if (!bSerializeDirectoryJson(context, szDir, 1000))
    {
        VLOG(3, "%s ;echec ecriture %s ; iRet = %d", m_szLabel.c_str(), szDir.c_str(), -1);
        return -1;
    }
    return 0;
}

int CDMDataBase::iReadJsonDatabase(const std::string& szDir)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return -1;
    Velmor::CContextJson context(Velmor::eGet, "", Velmor::SERIALIZE_JSON_FILE, true, true);
    if (!bDeserializeDirectoryJson(context, szDir, 1000))
    {
        VLOG(3, "%s; echec lecture %s ;iRet = %d", m_szLabel.c_str(), szDir.c_str(), -1);
        return -1;
    }
    return 0;
}

int CDMDataBase::iSaveAll()
{
    int iRet = 0;
    if (iSaveDatabase(szBinaryPath()) != 0)
    {
        VLOG(3, "%s; echec enregistrement %s", m_szLabel.c_str(), szBinaryPath().c_str());
        iRet = -1;
    }
    if (iSaveJsonDatabase(szJsonDirectory()) != 0)
    {
        VLOG(3, "%s; echec enregistrement %s", m_szLabel.c_str(), szJsonDirectory().c_str());
        iRet = -1;
    }
    return iRet;
}

CDMDataBase::eLoadSource CDMDataBase::ReadAtStartup()
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    int iRet = iReadDatabase(szBinaryPath());
    if (iRet == 0) return eLoadedBinary;
    std::string dir = szJsonDirectory();
    // A damaged file is an error (the site may lose its latest changes); a
    // missing one is only worth a warning when an older copy exists (the file
    // was lost), and is normal on a fresh board; a file of an older format is
    // an upgrade.
    int iLevel = 3;
    if (iRet == READ_OTHER_VERSION)
        iLevel = 4;
    else if (iRet == READ_MISSING)
        iLevel = Velmor::bFileExists(szBackupPath()) || Velmor::bDirectoryExists(dir) ? 4 : 6;
    VLOG(iLevel, "%s; echec lecture %s", m_szLabel.c_str(), szBinaryPath().c_str());
    if (iReadDatabase(szBackupPath()) == 0) return eLoadedBackup;
    if (!Velmor::bDirectoryExists(dir))
    {
        std::string conf = Velmor::CPath::szResolve("/var/zolt/conf/");
        if (Velmor::iMakeDirectory(conf, 0777) != 0) VLOG(3, "iMakeDirectory(PATH_CONF_DIR): %s", conf.c_str());
        return eLoadedDefaults;
    }
    if (iReadJsonDatabase(dir) != 0)
    {
        VLOG(3, "%s; echec lecture %s", m_szLabel.c_str(), dir.c_str());
        return eLoadedDefaults;
    }
    if (m_FileVersion.iGetVal() < DATABASE_VERSION)
    {
        // Data of an older format comes back through the JSON store.
        m_DMConfig.m_DMListChargePoint.Migration_ResetOcppKeys_Version1_12();
        m_DMConfig.m_DMSmartCharging.Migration_ResetCurrentMaxBreaker();
    }
    return eLoadedJson;
}

CDMDataBase::eLoadSource CDMDataBase::LoadAtStartup()
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    eLoadSource source = ReadAtStartup();
    if (source != eLoadedBinary && source != eLoadedBackup && iSaveDatabase(szBinaryPath()) != 0)
        VLOG(3, "%s; echec enregistrement %s", m_szLabel.c_str(), szBinaryPath().c_str());
    if (iSaveJsonDatabase(szJsonDirectory()) != 0)
        VLOG(3, "%s; echec enregistrement %s", m_szLabel.c_str(), szJsonDirectory().c_str());
    return source;
}

Velmor::CObjectData* CDMDataBase::pFindObjectByName(const char* pszUri)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked() || !pszUri) return nullptr;
    std::string uri(pszUri);
    if (uri.size() > PATH_MAX_LENGTH)
    {
        VLOG(3, "path of %zu characters refused (at most %d)", uri.size(), static_cast<int>(PATH_MAX_LENGTH));
        return nullptr;
    }
    Velmor::CObjectData* pNode = this;
    size_t start = 0;
    while (start <= uri.size())
    {
        size_t slash = uri.find('/', start);
        std::string component = uri.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!component.empty())
        {
            pNode = pNode->pFindChildByName(component.c_str());
            if (!pNode) return nullptr;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return pNode;
}

int CDMDataBase::iMoRead(const char* szURI, std::string* pOutput, const std::string& userName, int iDepth)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return 500;
    Velmor::CObjectData* pNode = pFindObjectByName(szURI);
    if (!pNode) return 500;
    return pNode->iMoRead(pOutput, userName, iDepth);
}

int CDMDataBase::iMoWrite(Velmor::CContextJson& context, const char* szURI, std::string* pInput, std::string* pOutput,
                          const std::string& userName)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked() || !szURI) return 500;
    std::string uri(szURI);
    if (uri == "/db/config/idTagInfoList/startEnroll")
    {
        m_DMConfig.m_DMListChargePoint.SetModeTagsEnroll(true);
        return 200;
    }
    if (uri == "/db/config/idTagInfoList/stopEnroll")
    {
        m_DMConfig.m_DMListChargePoint.SetModeTagsEnroll(false);
        return 200;
    }
    if (uri == "/db/config/listChargePoint/permute")
    {
        Json::Value body;
        std::string szError;
        if (!pInput || !Velmor::bJsonParse(*pInput, body, szError))
        {
            if (context.m_szCause.empty()) context.m_szCause = szError;
            VLOG(3, "error = %s", szError.c_str());
            return 500;
        }
        const Json::Value* p1 = Velmor::pJsonMember(body, "index1");
        const Json::Value* p2 = Velmor::pJsonMember(body, "index2");
        if (!p1 || !p2 || !p1->isInt() || !p2->isInt()) return 500;
        m_DMConfig.m_DMListChargePoint.iPermute(p1->asInt(), p2->asInt());
        return 200;
    }
    Velmor::CObjectData* pNode = pFindObjectByName(szURI);
    if (!pNode) return 500;
    int iCode = pNode->iMoWrite(context, pInput, pOutput, userName);
    DATA_MODEL::CDMAuthorizationData* pEntry = dynamic_cast<DATA_MODEL::CDMAuthorizationData*>(pNode);
    if (iCode == 200 && pEntry && pEntry->pGetParent() && pEntry->pGetParent()->szGetLabel() == "idTagInfoList")
        m_DMConfig.m_DMListChargePoint.UpdateIdTag(pEntry, context.m_Cmd == Velmor::ePost);
    return iCode;
}

int CDMDataBase::iMoDelete(const char* szURI, const std::string& /*userName*/)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return 500;
    Velmor::CObjectData* pNode = pFindObjectByName(szURI);
    if (!pNode) return 500;
    Velmor::CRecord* pParent = dynamic_cast<Velmor::CRecord*>(pNode->pGetParent());
    if (!pParent || !pParent->bIsAttributeCanDelete() || !pParent->pFind(pNode)) return 500;
    DATA_MODEL::CDMAuthorizationData* pEntry = dynamic_cast<DATA_MODEL::CDMAuthorizationData*>(pNode);
    if (pEntry && pParent->szGetLabel() == "idTagInfoList")
        m_DMConfig.m_DMListChargePoint.RemoveIdTag(pEntry->m_IdTag.szGetVal().c_str());
    CDMConfigChargePoint* pChargePoint = dynamic_cast<CDMConfigChargePoint*>(pNode);
    if (pChargePoint)
    {
        pChargePoint->StopThread();
        Velmor::CClock::SleepMs(2000);
    }
    return pParent->iRemove(pNode) == 0 ? 200 : 500;
}
