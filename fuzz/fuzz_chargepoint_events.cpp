// Frames of a charge point controller handed straight to its link's handlers
// (no socket): each frame is [handler][flags][length, 2 bytes][payload]. The
// flags choose the header's user1, OCPP on or off, whether the central system
// answers, enrolment, local list and cache. Whatever the frames hold, no
// handler crashes or reads or writes out of bounds, the record's central
// system parameters never change, a frame gets at most one answer, and the
// cache stays within its bounds.
#include "chargepoints/CDMConfigChargePoint.h"
#include "chargepoints/CSocketClientChargePoint.h"
#include "shared/ChargePointInterface.h"

#include <libDataModel/CAuthorizeResponse.h>
#include <libDataModel/CStartTransactionResponse.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/SocketFrame.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

class CFuzzLink : public CSocketClientChargePoint
{
public:
    explicit CFuzzLink(CDMConfigChargePoint& record)
        : CSocketClientChargePoint(&record.m_WebSocketClient, "fuzz-link", &record)
    {
    }
    ~CFuzzLink() override { RetireOrigin(); }
    int iWriteObject(uint16_t, Velmor::CObject*, uint16_t, uint16_t, uint16_t, uint16_t) override
    {
        m_iWritten++;
        return Velmor::FRAME_HEADER_SIZE;
    }
    int iWrite(uint16_t, const uint8_t*, long, uint16_t, uint16_t, uint16_t, uint16_t) override
    {
        m_iWritten++;
        return Velmor::FRAME_HEADER_SIZE;
    }
    using CSocketClientChargePoint::iWrite;
    bool bExchange(DATA_MODEL::CMessageOCPP*, DATA_MODEL::CMessageResponseOCPP* pResponse) override
    {
        if (!m_bAnswers) return false;
        if (auto* p = dynamic_cast<DATA_MODEL::CAuthorizeResponse*>(pResponse))
            p->m_IdTagInfo.m_Status.SetVal("Accepted");
        if (auto* p = dynamic_cast<DATA_MODEL::CStartTransactionResponse*>(pResponse))
        {
            p->m_IdTagInfo.m_Status.SetVal("Blocked");
            p->m_TransactionId.SetVal(70000);
        }
        return true;
    }
    int m_iWritten = 0;
    bool m_bAnswers = false;
};

// Files and commands stay in a directory of their own.
bool bSandbox()
{
    char tmpl[] = "/tmp/zolt-fuzz-link-XXXXXX";
    setenv("ZOLT_ROOT", mkdtemp(tmpl), 1);
    setenv("ZOLT_SHELL", "/bin/true", 1);
    return true;
}

typedef CSocketClientChargePoint L;
const uint16_t aEvents[] = {
    EVT_CHARGEPOINT_Authorize,
    EVT_CHARGEPOINT_StartTransaction,
    EVT_CHARGEPOINT_StopTransaction,
    EVT_CHARGEPOINT_Heartbeat,
    EVT_CHARGEPOINT_BootNotification,
    EVT_CHARGEPOINT_StatusNotification,
    EVT_CHARGEPOINT_DiagnosticsStatusNotification,
    EVT_CHARGEPOINT_FirmwareStatusNotification,
    EVT_CHARGEPOINT_MeterValues,
    EVT_CHARGEPOINT_Tic,
    EVT_CHARGEPOINT_ConfigKLX2,
    EVT_CHARGEPOINT_MeasureMID,
    EVT_CHARGEPOINT_ChangeConfiguration,
};
void (L::*const aAsync[])(Velmor::CMsg*) = {&L::OnEvtAuthorizeAsync, &L::OnEvtStartTransactionAsync,
                                            &L::OnEvtStopTransactionAsync, &L::OnEvtHeartbeatAsync};
void (L::*const aSync[])(Velmor::socketFrame_t*) = {
    &L::OnEvtBootNotification,
    &L::OnEvtStatusNotification,
    &L::OnEvtDiagnosticsStatusNotification,
    &L::OnEvtFirmwareStatusNotification,
    &L::OnEvtMeterValues,
    &L::OnEvtChargePointTic,
    &L::OnEvtChargePointConfigHardware,
    &L::OnEvtChargePointMeasureMID,
    &L::OnEvtChangeConfiguration,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool bReady = bSandbox();
    (void)bReady;
    // A record and a link of their own for every input: each input is read
    // as it would be by a freshly connected unit.
    CDMConfigChargePoint record(nullptr, "cp");
    record.m_SerialNumber.SetVal("SN-FUZZ");
    record.m_ConfigOCPP.m_Url.SetVal("cs.example");
    record.m_ConfigOCPP.m_Port.SetVal(8443);
    CFuzzLink link(record);
    size_t pos = 0;
    std::vector<uint8_t> buffer;
    while (pos + 4 <= size)
    {
        size_t iHandler = data[pos] % (sizeof(aEvents) / sizeof(aEvents[0]));
        uint8_t flags = data[pos + 1];
        size_t len = static_cast<size_t>(data[pos + 2]) | (static_cast<size_t>(data[pos + 3]) << 8);
        pos += 4;
        if (len > size - pos) len = size - pos;
        const uint8_t* payload = data + pos;
        pos += len;

        record.m_ConfigOCPP.m_Enable.SetVal((flags & 0x02) != 0);
        link.m_bAnswers = (flags & 0x04) != 0;
        link.SetModeTagsEnroll((flags & 0x08) != 0);
        DATA_MODEL::CConfigurationKey& keys = record.m_ConfigOCPP.m_ConfigurationKey;
        keys.m_LocalAuthListEnabled.SetVal((flags & 0x10) != 0);
        keys.m_AuthorizationCacheEnabled.SetVal((flags & 0x20) != 0);
        keys.m_AllowOfflineTxForUnknownId.SetVal((flags & 0x40) != 0);

        int iBefore = link.m_iWritten;
        if (iHandler < 4)
        {
            Velmor::CMsg msg(&link, false, aEvents[iHandler], 0, 0, len ? payload : nullptr,
                             static_cast<uint32_t>(len), 0);
            (link.*aAsync[iHandler])(&msg);
        }
        else
        {
            buffer.assign(Velmor::FRAME_HEADER_SIZE + len + 1, 0);
            Velmor::socketFrameHdr_t hdr{};
            hdr.magicNumber = Velmor::FRAME_MAGIC_NUMBER;
            hdr.command = aEvents[iHandler];
            hdr.user1 = (flags & 0x01) ? 1 : 0;
            hdr.size = static_cast<uint32_t>(len);
            memcpy(buffer.data(), &hdr, sizeof(hdr));
            if (len) memcpy(buffer.data() + Velmor::FRAME_HEADER_SIZE, payload, len);
            (link.*aSync[iHandler - 4])(reinterpret_cast<Velmor::socketFrame_t*>(buffer.data()));
        }
        if (link.m_iWritten - iBefore > 1) abort();
        if (record.m_ConfigOCPP.m_Url.szGetVal() != "cs.example" ||
            record.m_ConfigOCPP.m_Port.iGetVal() != 8443)
            abort();
        if (record.m_DMCacheAuthorizationList.iGetNbr() > 1000) abort();
    }
    return 0;
}
