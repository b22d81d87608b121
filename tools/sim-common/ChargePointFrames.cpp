#include "ChargePointFrames.h"

#include "shared/ChargePointInterface.h"

#include <cstdlib>
#include <map>

namespace ZoltSim
{

namespace
{
const std::map<uint16_t, std::string>& Names()
{
    static const std::map<uint16_t, std::string> names = {
        {CMD_CHARGEPOINT_ChangeAvailability, "ChangeAvailability"},
        {CMD_CHARGEPOINT_ChangeConfiguration, "ChangeConfiguration"},
        {CMD_CHARGEPOINT_ClearCache, "ClearCache"},
        {CMD_CHARGEPOINT_DataTransfer, "DataTransfer"},
        {CMD_CHARGEPOINT_GetConfiguration, "GetConfiguration"},
        {CMD_CHARGEPOINT_RemoteStartTransaction, "RemoteStartTransaction"},
        {CMD_CHARGEPOINT_RemoteStopTransaction, "RemoteStopTransaction"},
        {CMD_CHARGEPOINT_Reset, "Reset"},
        {CMD_CHARGEPOINT_UnlockConnector, "UnlockConnector"},
        {CMD_CHARGEPOINT_GetDiagnostics, "GetDiagnostics"},
        {CMD_CHARGEPOINT_UpdateFirmware, "UpdateFirmware"},
        {CMD_CHARGEPOINT_GetLocalListVersion, "GetLocalListVersion"},
        {CMD_CHARGEPOINT_SendLocalList, "SendLocalList"},
        {CMD_CHARGEPOINT_CancelReservation, "CancelReservation"},
        {CMD_CHARGEPOINT_ReserveNow, "ReserveNow"},
        {CMD_CHARGEPOINT_ClearChargingProfile, "ClearChargingProfile"},
        {CMD_CHARGEPOINT_GetCompositeSchedule, "GetCompositeSchedule"},
        {CMD_CHARGEPOINT_SetChargingProfile, "SetChargingProfile"},
        {CMD_CHARGEPOINT_TriggerMessage, "TriggerMessage"},
        {CMD_CHARGEPOINT_ConfigKLX2, "ConfigKLX2"},
        {CMD_CHARGEPOINT_CurrentMax, "CurrentMax"},
        {CMD_CHARGEPOINT_StartEnroll, "StartEnroll"},
        {CMD_CHARGEPOINT_StopEnroll, "StopEnroll"},
        {CMD_CHARGEPOINT_StartBlink, "StartBlink"},
        {CMD_CHARGEPOINT_StopBlink, "StopBlink"},
        {CMD_CHARGEPOINT_ConfigurationKeys, "ConfigurationKeys"},
        {CMD_CHARGEPOINT_ResetFactory, "ResetFactory"},
        {EVT_CHARGEPOINT_Authorize, "Authorize"},
        {EVT_CHARGEPOINT_BootNotification, "BootNotification"},
        {EVT_CHARGEPOINT_StartTransaction, "StartTransaction"},
        {EVT_CHARGEPOINT_StopTransaction, "StopTransaction"},
        {EVT_CHARGEPOINT_StatusNotification, "StatusNotification"},
        {EVT_CHARGEPOINT_DiagnosticsStatusNotification, "DiagnosticsStatusNotification"},
        {EVT_CHARGEPOINT_FirmwareStatusNotification, "FirmwareStatusNotification"},
        {EVT_CHARGEPOINT_Heartbeat, "Heartbeat"},
        {EVT_CHARGEPOINT_MeterValues, "MeterValues"},
        {EVT_CHARGEPOINT_Tic, "Tic"},
        {EVT_CHARGEPOINT_ConfigKLX2, "ConfigKLX2"},
        {EVT_CHARGEPOINT_VersionSwKlx2, "VersionSwKlx2"},
        {EVT_CHARGEPOINT_MeasureMID, "MeasureMID"},
        {EVT_WEBSOCKET_CONNECTED, "WebSocketConnected"},
        {EVT_WEBSOCKET_DISCONNECTED, "WebSocketDisconnected"},
        {EVT_CHARGEPOINT_ChangeConfiguration, "ChangeConfiguration"},
        {EVT_CHARGEPOINT_FirmwareUpdate, "FirmwareUpdate"},
        {EVT_CHARGEPOINT_GetDiagnostics, "GetDiagnostics"},
        {UDP_CHARGEPOINT_Discovery, "Discovery"},
        {UDP_CHARGEPOINT_Identification, "Identification"},
    };
    return names;
}
} // namespace

std::string szChargePointFrameName(uint16_t command)
{
    auto it = Names().find(command);
    return it == Names().end() ? std::string() : it->second;
}

uint16_t iChargePointFrameNumber(const std::string& szName, bool bEvent)
{
    if (!szName.empty() && szName.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<uint16_t>(atoi(szName.c_str()));
    for (const auto& entry : Names())
    {
        bool isEvent = entry.first >= BEGIN_ITF_EVT_CHARGEPOINT && entry.first < BEGIN_ITF_UDP_CHARGEPOINT;
        if (entry.second == szName && isEvent == bEvent) return entry.first;
    }
    return 0;
}

std::string szChargePointPayload(uint16_t command, bool bFromUnit)
{
    if (command >= CMD_CHARGEPOINT_ChangeAvailability && command <= CMD_CHARGEPOINT_TriggerMessage)
        return szChargePointFrameName(command) + (bFromUnit ? "Response" : "Request");
    switch (command)
    {
    case CMD_CHARGEPOINT_ConfigKLX2:
        return "int";
    case CMD_CHARGEPOINT_CurrentMax:
        return "CmdCurrentMax";
    case CMD_CHARGEPOINT_StartEnroll:
        return "TriggerMessageResponse";
    case CMD_CHARGEPOINT_ConfigurationKeys:
        return bFromUnit ? "" : "ConfigurationKey";
    case EVT_CHARGEPOINT_Tic:
        return "TicRequest";
    case EVT_CHARGEPOINT_ConfigKLX2:
        return "ConfigKLX2";
    case EVT_CHARGEPOINT_MeasureMID:
        return bFromUnit ? "MeasureMID" : "";
    case EVT_CHARGEPOINT_ChangeConfiguration:
        return "ChangeConfigurationRequest";
    case EVT_CHARGEPOINT_VersionSwKlx2:
        return "text";
    case UDP_CHARGEPOINT_Discovery:
        return "text";
    case UDP_CHARGEPOINT_Identification:
        return "ConfigKLX2";
    default:
        break;
    }
    if (command >= EVT_CHARGEPOINT_Authorize && command <= EVT_CHARGEPOINT_MeterValues)
        return szChargePointFrameName(command) + (bFromUnit ? "Request" : "Response");
    return "";
}

bool bManagerAnswers(uint16_t event)
{
    switch (event)
    {
    case EVT_CHARGEPOINT_Authorize:
    case EVT_CHARGEPOINT_StartTransaction:
    case EVT_CHARGEPOINT_StopTransaction:
    case EVT_CHARGEPOINT_StatusNotification:
    case EVT_CHARGEPOINT_DiagnosticsStatusNotification:
    case EVT_CHARGEPOINT_FirmwareStatusNotification:
    case EVT_CHARGEPOINT_Heartbeat:
    case EVT_CHARGEPOINT_MeterValues:
        return true;
    default:
        return false;
    }
}

} // namespace ZoltSim
