#include <libDataModel/CMessageErrorOCPP.h>

namespace DATA_MODEL
{

CMessageErrorOCPP::CMessageErrorOCPP(Velmor::CObject* pParent, const char* pszLabel)
    : CMessageOCPP(pParent, pszLabel), m_szErrorCode("XXXX"), m_szErrorDescription("?")
{
}

void CMessageErrorOCPP::BuildJson(Json::Value& root, std::string* pText)
{
    root = Json::Value(Json::arrayValue);
    root.append(static_cast<int>(CALLERROR));
    root.append(m_szUniqueId);
    root.append(m_szErrorCode);
    root.append(m_szErrorDescription);
    root.append(BuildPayload());
    if (pText)
    {
        Json::FastWriter writer;
        *pText = writer.write(root);
    }
    LogFrame(root);
}

int CMessageErrorOCPP::DecodeJson(Json::Value& root, const char* szText)
{
    if (!bParse(root, szText)) return -1;
    m_iMsgTypeId = (root.size() > 0 && root[0].isInt()) ? root[0].asInt() : 0;
    if (root.size() < 2 || m_iMsgTypeId != CALLERROR) return -1;
    std::string id = szElementText(root, 1, true);
    if (id.empty()) return -1;
    m_szUniqueId = id;
    std::string code = szElementText(root, 2, false);
    if (code.empty()) return -1;
    m_szErrorCode = code;
    std::string description = szElementText(root, 3, false);
    if (description.empty()) return -1;
    m_szErrorDescription = description;
    if (root.size() < 5) return 0;
    return iDecodePayload(root[4]);
}

} // namespace DATA_MODEL
