// The manager's persistent data-model tree, root "db": stored as a binary
// file with a backup and as a JSON directory store, and served over HTTP.
#pragma once

#include "chargepoints/CChargePointSite.h"
#include "database/CDMConfig.h"
#include "database/CDMVersion.h"

#include <libDataModel/CDMContainerIdTagInfo.h>
#include <libVelmor/CDMDateTime.h>
#include <libVelmor/CDMObject.h>
#include <libVelmor/CNumber.h>
#include <libVelmor/CRecursiveLock.h>

#include <string>

class CDMDataBase : public Velmor::CDMObject, public CChargePointSite
{
public:
    enum
    {
        DATABASE_VERSION = 15,
        PATH_MAX_LENGTH = 255,
    };
    // Where the start-up read found the database.
    enum eLoadSource
    {
        eLoadedBinary,
        eLoadedBackup,
        eLoadedJson,
        eLoadedDefaults,
    };

    CDMDataBase(Velmor::CObject* pParent, const char* pszLabel, int iSize);
    ~CDMDataBase() override;

    // The system's files (resolved with the root of the process).
    static std::string szBinaryPath();
    static std::string szBackupPath();
    static std::string szJsonDirectory();

    // Writes the version number and the tree. The new file is written and
    // flushed beside the old one, then the old one becomes the backup and
    // the new one takes its name: a crash at any moment leaves a complete
    // file under one of the two names. 0, or -1 / the first encoding failure.
    int iSaveDatabase(const std::string& szBdd);
    // Reads the tree in place when the file's version is the current one.
    // READ_MISSING when there is no such file, READ_OTHER_VERSION when the
    // file is of another format version (left for the JSON store's
    // migration), another negative value when it is damaged.
    enum
    {
        READ_MISSING = -2,
        READ_OTHER_VERSION = -3,
    };
    int iReadDatabase(const std::string& szPath);
    int iSaveJsonDatabase(const std::string& szDir);
    int iReadJsonDatabase(const std::string& szDir);
    // The start-up read: the binary file, else its backup, else the JSON
    // store (with the format migrations when an older file was met); the
    // database is then saved again in the forms that need it.
    eLoadSource LoadAtStartup();
    // The reading part of it alone (nothing is written).
    eLoadSource ReadAtStartup();
    // Saves the binary file, then the JSON store; 0 when both worked.
    int iSaveAll();

    Velmor::CObjectData* pFindObjectByName(const char* pszUri);
    // The node operations stay reachable beside the URI-addressed ones.
    using Velmor::CObjectData::iMoRead;
    using Velmor::CObjectData::iMoWrite;
    int iMoRead(const char* szURI, std::string* pOutput, const std::string& userName, int iDepth);
    int iMoWrite(Velmor::CContextJson& context, const char* szURI, std::string* pInput, std::string* pOutput,
                 const std::string& userName);
    int iMoDelete(const char* szURI, const std::string& userName);

    const std::string& szGetDeviceHostName() const { return m_DeviceHostName; }
    Velmor::CRecursiveLock& GetLock() { return m_Lock; }

    // The site threads' view (CChargePointSite).
    Velmor::CRecursiveLock& SiteLock() override { return m_Lock; }
    DATA_MODEL::CDMListChargePoint& ChargePoints() override { return m_DMConfig.m_DMListChargePoint; }
    DATA_MODEL::CDMListConfigKLX2& DiscoveredUnits() override { return m_DMConfig.m_ListDiscovery; }
    CDMSmartCharging& SmartCharging() override { return m_DMConfig.m_DMSmartCharging; }

    CDMConfig m_DMConfig;
    CDMVersion m_DMVersion;
    Velmor::CDMDateTime m_CurrentTime;
    DATA_MODEL::CDMContainerIdTagInfo m_DMIdTagInfoList;
    static Velmor::CNumber<unsigned short> m_FileVersion;

private:
    Velmor::CRecursiveLock m_Lock;
    std::string m_DeviceHostName;
};
