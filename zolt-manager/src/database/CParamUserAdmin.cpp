#include "database/CParamUserAdmin.h"

CParamUserAdmin::CParamUserAdmin(Velmor::CObject* pParent, const char* pszLabel)
    : CDMObject(pParent, pszLabel), m_ModeAdmin(this, "modeAdmin", 0, 0, 1, 0), m_PasswordAdmin(this, "passwordAdmin", ""),
      m_RecoveryPasswordAdmin(this, "recoveryPasswordAdmin", "wlrga-8181-20-29"),
      m_EMailAdmin(this, "eMailAdmin", "maintenance@site-manager.invalid")
{
    iAdd(&m_ModeAdmin);
    iAdd(&m_PasswordAdmin);
    iAdd(&m_RecoveryPasswordAdmin);
    iAdd(&m_EMailAdmin);
    // Secrets: written, never shown, by the HTTP interface.
    m_PasswordAdmin.SetWriteOnly(true);
    m_RecoveryPasswordAdmin.SetWriteOnly(true);
}
