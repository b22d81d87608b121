#include <libVelmor/CContextJson.h>

namespace Velmor
{

CContextJson::CContextJson(enumCmd cmd, const std::string& szUserName, int format, bool bPubAll, bool bOnlyPublic)
    : m_bPubAll(bPubAll), m_bHashOnly(false), m_iHash(0), m_iFormat(format), m_bRoot(true),
      m_szUserName(szUserName), m_bLog(true), m_Cmd(cmd), m_iCodeHTTP(200), m_bOnlyPublic(bOnlyPublic),
      m_bSecretsWriteOnly(false)
{
}

void CContextJson::SetError(long lCodeHTTP, const std::string& szCause)
{
    m_iCodeHTTP = lCodeHTTP;
    if (m_szCause.empty()) m_szCause = szCause;
}

} // namespace Velmor
