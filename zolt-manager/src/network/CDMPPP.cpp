#include "network/CDMPPP.h"

#include "network/ModemInterface.h"
#include "network/NetworkText.h"

#include <libVelmor/CContextJson.h>
#include <libVelmor/JsonHelpers.h>

CDMPPP::CDMPPP(Velmor::CObject* pParent, const char* pszLabel)
    : CDMRecord(pParent, pszLabel), m_Enable(this, "enable", 1, 0, 65535, 1),
      m_Reset(this, "reset", 0, 0, 65535, 0), m_Status(this, "status", ePPP_ENABLED, 0, 65535, ePPP_ENABLED),
      m_Rat(this, "technology", 0, 0, 255, 0), m_IpV4(this, "ipv4"), m_IpV6(this, "ipv6"),
      m_Username(this, "username", ""), m_Password(this, "password", ""),
      m_Authentication(this, "authentication", 1, 0, 2, 1),
      m_MaxMRU(this, "maxMRU", 1500, 0, 2147483647u, 1500),
      m_CurrentMRU(this, "currentMRU", 1500, 0, 2147483647u, 1500),
      m_IpcpEnable(this, "ipcpEnable", 1, 0, 65535, 1), m_MaxMTU(this, "maxMTU", 1458, 0, 2147483647u, 1458),
      m_Apn(this, "Apn"), m_Pin(this, "pin", ""), m_PinEnable(this, "pinEnable"),
      m_IccId(this, "iccid", "none"), m_Imei(this, "imei", "none"), m_Imsi(this, "imsi", "none"),
      m_PingEnable(this, "pingEnable", 0, 0, 2147483647, 0),
      m_PingAddrServer(this, "pingAddrServer", "9.9.9.9"),
      m_PingRetryFreq(this, "pingRetryFreq", 1, 1, 4294967295u, 0)
{
    Velmor::CObjectData* members[] = {&m_Enable,         &m_Reset,        &m_Status,     &m_Rat,
                                      &m_IpV4,           &m_IpV6,         &m_Username,   &m_Password,
                                      &m_Authentication, &m_MaxMRU,       &m_CurrentMRU, &m_IpcpEnable,
                                      &m_MaxMTU,         &m_Apn,          &m_Pin,        &m_PinEnable,
                                      &m_IccId,          &m_Imei,         &m_Imsi,       &m_PingEnable,
                                      &m_PingAddrServer, &m_PingRetryFreq};
    for (Velmor::CObjectData* p : members)
        iAdd(p);
    // The account password and the SIM's PIN are written, never shown, by
    // the HTTP interface.
    m_Password.SetWriteOnly(true);
    m_Pin.SetWriteOnly(true);
}

CDMPPP::~CDMPPP()
{
    RetireOrigin();
}

int CDMPPP::iDeserializeJson(Velmor::CContextJson& context, Json::Value& root)
{
    bool bWritten = false;
    int iRet = iDeserializeRecordJson(*this, context, root, bWritten);
    if (bWritten) iPostMessage(CMD_MODEM_SET_CONFIG_PPP, 0, 0, nullptr, 0, 0);
    return iRet;
}
