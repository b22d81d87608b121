// The central-system connection parameters of one charge point.
#pragma once

#include "shared/CDMConfigurationKey.h"
#include "shared/CDMConnectionState.h"

#include <libVelmor/CDMBoolean.h>
#include <libVelmor/CDMObject.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMUInt.h>
#include <libVelmor/CDMUrl.h>

#include <string>

class CParamOCPP : public Velmor::CDMObject
{
public:
    CParamOCPP(Velmor::CObject* pParent, const char* pszLabel);

    // The credentials every record holds from the factory. A site that never
    // set its own has none: its sessions present no Authorization header.
    static const char* const m_szFactoryUsername;
    static const char* const m_szFactoryPassword;
    static bool bFactoryCredentials(const std::string& szUsername, const std::string& szPassword)
    {
        return szUsername == m_szFactoryUsername && szPassword == m_szFactoryPassword;
    }

    Velmor::CDMString m_Path;
    Velmor::CDMUrl m_Url;
    Velmor::CDMUInt m_Port;
    Velmor::CDMBoolean m_ModeSecure;
    CDMConfigurationKey m_ConfigurationKey;
    Velmor::CDMBoolean m_Enable;
    Velmor::CDMString m_Password;
    Velmor::CDMString m_Username;
    // The session with the central system, live: up (and its boot accepted)
    // or not, and since when. Read-only, never stored.
    CDMConnectionState m_Connection;
};
