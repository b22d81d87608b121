#include <libDataModel/NetworkApply.h>

#include <libVelmor/CClock.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/CDMObject.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CProcess.h>
#include <libVelmor/NetworkHelpers.h>

namespace DATA_MODEL
{

int iRunLogged(const std::string& szCommand)
{
    int iRet = Velmor::CProcess::iCmdSystem(szCommand.c_str(), 1, true);
    if (iRet != 0) VLOG(3, "ERROR %s", szCommand.c_str());
    return iRet;
}

void WaitForAddress(const std::string& szInterface, const char* szMissing)
{
    std::string address, mask;
    for (int i = 0; i < 5; i++)
    {
        if (Velmor::iGetIp(szInterface, address, mask) == 0 && !address.empty()) return;
        Velmor::CClock::SleepMs(1000);
    }
    // No cable, no DHCP server yet, or no such interface: the manager works
    // on without it (the other interfaces, the modem), so not an error.
    if (Velmor::iGetIp(szInterface, address, mask) != 0 || address.empty()) VLOG(4, "%s", szMissing);
}

std::string szSedReplacement(const std::string& szValue)
{
    std::string out;
    for (char c : szValue)
    {
        if (c == '\\' || c == '/' || c == '&') out += '\\';
        out += c;
    }
    return out;
}

int iDeserializeInterfaceJson(Velmor::CDMObject& record, Velmor::CContextJson& context, Json::Value& root,
                              bool& bApplyPending)
{
    bool bAddressed = Velmor::bJsonNames(context, root, record.szGetLabel());
    int iRet = record.Velmor::CDMObject::iDeserializeJson(context, root);
    if (iRet == 0 && context.m_iFormat == Velmor::SERIALIZE_JSON_STREAM && bAddressed) bApplyPending = true;
    return iRet;
}

} // namespace DATA_MODEL
