#include <libDataModel/CMessageResponseOCPP.h>

namespace DATA_MODEL
{

CMessageResponseOCPP::CMessageResponseOCPP(Velmor::CObject* pParent, const char* pszLabel)
    : CMessageOCPP(pParent, pszLabel)
{
}

void CMessageResponseOCPP::BuildJson(Json::Value& root, std::string* pText)
{
    root = Json::Value(Json::arrayValue);
    root.append(static_cast<int>(CALLRESULT));
    root.append(m_szUniqueId);
    root.append(BuildPayload());
    if (pText)
    {
        Json::FastWriter writer;
        *pText = writer.write(root);
    }
    LogFrame(root);
}

int CMessageResponseOCPP::DecodeJson(Json::Value& root, const char* szText)
{
    if (!bParse(root, szText)) return -1;
    m_iMsgTypeId = (root.size() > 0 && root[0].isInt()) ? root[0].asInt() : 0;
    if (root.size() < 2 || m_iMsgTypeId != CALLRESULT) return -1;
    std::string id = szElementText(root, 1, true);
    if (id.empty()) return -1;
    m_szUniqueId = id;
    if (root.size() < 3) return 0;
    return iDecodePayload(root[2]);
}

} // namespace DATA_MODEL
