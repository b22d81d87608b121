// The OCPP 1.6 configuration keys a charge point presents to the central
// system, one child field per key, in the order of a full GetConfiguration.
#pragma once

#include <libDataModel/CDMKeyValue.h>
#include <libVelmor/CDMBoolean.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMList.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CRecord.h>

#include <string>
#include <vector>

namespace DATA_MODEL
{

// Helpers of the measurand lists.
bool contains(const std::vector<std::string>& v, const std::string& s);
std::string join(const std::vector<std::string>& v, char separator);
// Distinct elements in ascending byte order.
void remove_duplicates(std::vector<std::string>& v);

class CConfigurationKey : public Velmor::CRecord
{
public:
    CConfigurationKey(Velmor::CObject* pParent, const char* szLabel);

    // The requested keys (all of them when `key` is empty) into
    // configurationKey; names that are no key into unknownKey.
    void GetConfiguration(Velmor::CDMList<Velmor::CDMString>& key, Velmor::CDMList<CDMKeyValue>& configurationKey,
                          Velmor::CDMList<Velmor::CDMString>& unknownKey);
    // status: "Accepted", "Rejected" (read-only without bForce, a value the
    // key cannot hold, or a list with entries that are no measurand) or
    // "NotSupported" (no such key).
    void ChangeConfiguration(const Velmor::CDMString& key, const Velmor::CDMString& value, Velmor::CDMString& status,
                             bool bForce);
    void BuildKeyValue(Velmor::CObjectData* pFind, CDMKeyValue* pKeyVal);
    // Cleans and sorts the two measurand lists.
    void RepairConfiguration();
    // Keeps the distinct measurands of the list, sorted; false when an entry
    // that is no measurand was removed.
    bool bCkeckValueMeasurand(Velmor::CDMString& key);

    Velmor::CDMBoolean m_AllowOfflineTxForUnknownId;
    Velmor::CDMBoolean m_AuthorizationCacheEnabled;
    Velmor::CDMBoolean m_AuthorizeRemoteTxRequests;
    Velmor::CDMInt m_BlinkRepeat;
    Velmor::CDMInt m_ClockAlignedDataInterval;
    Velmor::CDMInt m_ConnectionTimeOut;
    Velmor::CDMString m_ConnectorPhaseRotation;
    Velmor::CDMInt m_ConnectorPhaseRotationMaxLength;
    Velmor::CDMInt m_GetConfigurationMaxKeys;
    Velmor::CDMInt m_HeartbeatInterval;
    Velmor::CDMInt m_LightIntensity;
    Velmor::CDMBoolean m_LocalAuthorizeOffline;
    Velmor::CDMBoolean m_LocalPreAuthorize;
    Velmor::CDMInt m_MaxEnergyOnInvalidId;
    Velmor::CDMString m_MeterValuesAlignedData;
    Velmor::CDMInt m_MeterValuesAlignedDataMaxLength;
    Velmor::CDMString m_MeterValuesSampledData;
    Velmor::CDMInt m_MeterValuesSampledDataMaxLength;
    Velmor::CDMInt m_MeterValueSampleInterval;
    Velmor::CDMInt m_MinimumStatusDuration;
    Velmor::CDMInt m_NumberOfConnectors;
    Velmor::CDMInt m_ResetRetries;
    Velmor::CDMBoolean m_StopTransactionOnEVSideDisconnect;
    Velmor::CDMBoolean m_StopTransactionOnInvalidId;
    Velmor::CDMString m_StopTxnAlignedData;
    Velmor::CDMInt m_StopTxnAlignedDataMaxLength;
    Velmor::CDMString m_StopTxnSampledData;
    Velmor::CDMInt m_StopTxnSampledDataMaxLength;
    Velmor::CDMString m_SupportedFeatureProfiles;
    Velmor::CDMInt m_SupportedFeatureProfilesMaxLength;
    Velmor::CDMInt m_TransactionMessageAttempts;
    Velmor::CDMInt m_TransactionMessageRetryInterval;
    Velmor::CDMBoolean m_UnlockConnectorOnEVSideDisconnect;
    Velmor::CDMInt m_WebSocketPingInterval;
    Velmor::CDMString m_SupportedFileTransferProtocols;
    Velmor::CDMBoolean m_LocalAuthListEnabled;
    Velmor::CDMInt m_LocalAuthListMaxLength;
    Velmor::CDMInt m_SendLocalListMaxLength;
    Velmor::CDMBoolean m_ReserveConnectorZeroSupported;
    Velmor::CDMInt m_ChargeProfileMaxStackLevel;
    Velmor::CDMString m_ChargingScheduleAllowedChargingRateUnit;
    Velmor::CDMInt m_ChargingScheduleMaxPeriods;
    Velmor::CDMBoolean m_ConnectorSwitch3to1PhaseSupported;
    Velmor::CDMInt m_MaxChargingProfilesInstalled;
};

} // namespace DATA_MODEL
