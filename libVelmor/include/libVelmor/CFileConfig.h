// Key=value configuration file, kept in memory as an ordered map of texts.
#pragma once

#include <libVelmor/CRecursiveLock.h>

#include <map>
#include <string>

namespace Velmor
{

class CFileConfig
{
public:
    CFileConfig();
    virtual ~CFileConfig();
    CFileConfig(const CFileConfig&) = delete;
    CFileConfig& operator=(const CFileConfig&) = delete;

    void SetFilename(const std::string& szPath);
    const char* pszGetFilename();

    int iLoad();
    int iLoad(const std::string& szPath);
    int iSave();
    int iSave(const std::string& szPath);

    // A missing key is stored with its default (so that the next save writes
    // it) and the default is returned.
    int iGetParameter(const std::string& szKey, int iDefault);
    float fGetParameter(const std::string& szKey, float fDefault);
    std::string szGetParameter(const std::string& szKey, const char* szDefault);
    bool bHasParameter(const std::string& szKey);

    // Store the value and save the file at once.
    void SetParameter(const std::string& szKey, int iValue);
    void SetParameter(const std::string& szKey, unsigned int uValue);
    void SetParameter(const std::string& szKey, float fValue);
    void SetParameter(const std::string& szKey, const char* szValue);

    // Stores the value without saving (the caller saves once afterwards).
    void SetParameterNoSave(const std::string& szKey, int iValue);

    void RemoveAll();

private:
    void ParseLine(const std::string& szLine);

    std::map<std::string, std::string> m_map;
    CRecursiveLock m_Lock;
    std::string m_szFilename;
};

} // namespace Velmor
