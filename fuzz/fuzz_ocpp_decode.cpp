// Arbitrary text decoded as a CALL, a CALLRESULT and a CALLERROR into message
// classes with nested records and lists; whatever decodes is built again.
#include <libDataModel/CBootNotificationResponse.h>
#include <libDataModel/CGetConfigurationResponse.h>
#include <libDataModel/CMessageErrorOCPP.h>
#include <libDataModel/CSendLocalListRequest.h>
#include <libDataModel/CSetChargingProfileRequest.h>
#include <libDataModel/CStartTransactionResponse.h>

#include <cstdint>
#include <string>

using namespace DATA_MODEL;

namespace
{
void Try(CMessageOCPP& m, const std::string& text)
{
    Json::Value root;
    if (m.DecodeJson(root, text.c_str()) == 0)
    {
        Json::Value out;
        std::string wire;
        m.BuildJson(out, &wire);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    CSetChargingProfileRequest profile(nullptr, "p");
    Try(profile, text);
    CSendLocalListRequest list(nullptr, "l");
    Try(list, text);
    CStartTransactionResponse start(nullptr, "s");
    Try(start, text);
    CGetConfigurationResponse configuration(nullptr, "g");
    Try(configuration, text);
    CBootNotificationResponse boot(nullptr, "b");
    Try(boot, text);
    CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    Try(error, text);
    return 0;
}
