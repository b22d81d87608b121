#include "shared/CParamOCPP.h"

const char* const CParamOCPP::m_szFactoryUsername = "user";
const char* const CParamOCPP::m_szFactoryPassword = "kqv";

CParamOCPP::CParamOCPP(Velmor::CObject* pParent, const char* pszLabel)
    : CDMObject(pParent, pszLabel), m_Path(this, "path", "/steve/websocket/CentralSystemService/TAVOLS"),
      m_Url(this, "url", "127.0.0.1"), m_Port(this, "port", 8090, 0, 0xFFFFFFFFu, 0),
      m_ModeSecure(this, "modeSecure", 0, 0, 1, 0), m_ConfigurationKey(this, "configurationKey"),
      m_Enable(this, "enable", 1, 0, 1, 0), m_Password(this, "password", m_szFactoryPassword), m_Username(this, "username", m_szFactoryUsername),
      m_Connection(this, "connection")
{
    iAdd(&m_Path);
    iAdd(&m_Url);
    iAdd(&m_Port);
    iAdd(&m_ModeSecure);
    iAdd(&m_ConfigurationKey);
    iAdd(&m_Enable);
    iAdd(&m_Password);
    iAdd(&m_Username);
    iAdd(&m_Connection);
    // The central system's password is never shown by the HTTP interface.
    m_Password.SetWriteOnly(true);
}
