// Arbitrary text decoded as a CALL, a CALLRESULT and a CALLERROR into message
// classes with nested records and lists; whatever decodes is built again.
#include "SmallStack.h"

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
// Decodes the text into a fresh message of type T and, if it decoded, builds it.
template <class T> void Try(const std::string& text, const char* pszLabel = "m")
{
    T m(nullptr, pszLabel);
    Json::Value root;
    if (m.DecodeJson(root, text.c_str()) == 0)
    {
        Json::Value out;
        std::string wire;
        m.BuildJson(out, &wire);
    }
}
} // namespace

static int FuzzOne(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    Try<CSetChargingProfileRequest>(text);
    Try<CSendLocalListRequest>(text);
    Try<CStartTransactionResponse>(text);
    Try<CGetConfigurationResponse>(text);
    Try<CBootNotificationResponse>(text);
    Try<CMessageErrorOCPP>(text, "CMessageErrorOCPP");
    return 0;
}

// Every input runs on a thread with a small stack, as the program's
// threads have: recursion they could not hold is found by fuzzing too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmorTest::RunOnSmallStack([&] { FuzzOne(data, size); }, VelmorTest::FUZZ_STACK_SIZE);
    return 0;
}
