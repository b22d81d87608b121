// The cellular records: serving-cell statistics and the call-back whitelist.
#include <libVelmor/CDMSrvCallback.h>
#include <libVelmor/CDMStatCellServing.h>

#include <gtest/gtest.h>

using namespace Velmor;

namespace
{

// A new serving-cell record holds GPRS as its technology and -999 as its reception level, which
// marks no measurement. It has 16 fields, the last at index 15 labelled dateMes.
TEST(ModemRecords, FreshServingCellHasNoMeasurement)
{
    CDMStatCellServing cell(nullptr, "statCellServing");
    EXPECT_EQ("GPRS", cell.m_Techno.szGetVal());
    EXPECT_EQ(-999, cell.m_RxLevel.iGetVal());
    EXPECT_EQ(16, cell.iGetSize());
    EXPECT_EQ("dateMes", cell.pGetAt(15)->szGetLabel());
}

// An entry stored with a leading blank matches only the same number with a plus in place of the
// blank. Other entries match only exactly.
TEST(ModemRecords, WhitelistMatchesExactlyOrWithABlankReadAsPlus)
{
    CDMSrvCallback callback(nullptr, "srvCallback");
    EXPECT_FALSE(callback.bPhoneNumberAuthorized("+33612345678")) << "an empty whitelist authorises nobody";
    callback.AddPhoneNumberToWhitelist(" 33612345678");
    callback.AddPhoneNumberToWhitelist("0698765432");
    struct Case
    {
        const char* number;
        bool authorized;
    };
    // " 33612345678" matches "+33612345678" but neither itself nor the bare digits. "0698765432"
    // matches only itself, not "+0698765432".
    const Case cases[] = {{"+33612345678", true},
                          {" 33612345678", false},
                          {"33612345678", false},
                          {"0698765432", true},
                          {"+0698765432", false}};
    for (const Case& c : cases) EXPECT_EQ(c.authorized, callback.bPhoneNumberAuthorized(c.number)) << c.number;
    // These are the defaults of a new record: call-back by SMS 1, and the authorisation flag set.
    EXPECT_EQ(1u, callback.m_SmsCallback.iGetVal());
    EXPECT_TRUE(callback.m_AuthMtc.iGetVal());
}

} // namespace
