// Command and event numbers of the link to the charge point controllers.
#pragma once

#include <cstdint>

enum eITFCmdChargePoint : uint16_t
{
    BEGIN_ITF_CMD_CHARGEPOINT = 1000,
    CMD_CHARGEPOINT_ChangeAvailability = 1000,
    CMD_CHARGEPOINT_ChangeConfiguration = 1001,
    CMD_CHARGEPOINT_ClearCache = 1002,
    CMD_CHARGEPOINT_DataTransfer = 1003,
    CMD_CHARGEPOINT_GetConfiguration = 1004,
    CMD_CHARGEPOINT_RemoteStartTransaction = 1005,
    CMD_CHARGEPOINT_RemoteStopTransaction = 1006,
    CMD_CHARGEPOINT_Reset = 1007,
    CMD_CHARGEPOINT_UnlockConnector = 1008,
    CMD_CHARGEPOINT_GetDiagnostics = 1009,
    CMD_CHARGEPOINT_UpdateFirmware = 1010,
    CMD_CHARGEPOINT_GetLocalListVersion = 1011,
    CMD_CHARGEPOINT_SendLocalList = 1012,
    CMD_CHARGEPOINT_CancelReservation = 1013,
    CMD_CHARGEPOINT_ReserveNow = 1014,
    CMD_CHARGEPOINT_ClearChargingProfile = 1015,
    CMD_CHARGEPOINT_GetCompositeSchedule = 1016,
    CMD_CHARGEPOINT_SetChargingProfile = 1017,
    CMD_CHARGEPOINT_TriggerMessage = 1018,
    CMD_CHARGEPOINT_ConfigKLX2 = 1019,
    CMD_CHARGEPOINT_CurrentMax = 1020,
    CMD_CHARGEPOINT_StartEnroll = 1021,
    CMD_CHARGEPOINT_StopEnroll = 1022,
    CMD_CHARGEPOINT_StartBlink = 1023,
    CMD_CHARGEPOINT_StopBlink = 1024,
    CMD_CHARGEPOINT_ConfigurationKeys = 1025,
    CMD_CHARGEPOINT_ResetFactory = 1026,
};

enum eITFEvtChargePoint : uint16_t
{
    BEGIN_ITF_EVT_CHARGEPOINT = 1100,
    EVT_CHARGEPOINT_Authorize = 1100,
    EVT_CHARGEPOINT_BootNotification = 1101,
    EVT_CHARGEPOINT_StartTransaction = 1102,
    EVT_CHARGEPOINT_StopTransaction = 1103,
    EVT_CHARGEPOINT_StatusNotification = 1104,
    EVT_CHARGEPOINT_DiagnosticsStatusNotification = 1105,
    EVT_CHARGEPOINT_FirmwareStatusNotification = 1106,
    EVT_CHARGEPOINT_Heartbeat = 1107,
    EVT_CHARGEPOINT_MeterValues = 1108,
    EVT_CHARGEPOINT_Tic = 1109,
    EVT_CHARGEPOINT_ConfigKLX2 = 1110,
    EVT_CHARGEPOINT_VersionSwKlx2 = 1111,
    EVT_CHARGEPOINT_MeasureMID = 1112,
    EVT_WEBSOCKET_CONNECTED = 1113,
    EVT_WEBSOCKET_DISCONNECTED = 1114,
    EVT_CHARGEPOINT_ChangeConfiguration = 1115,
    EVT_CHARGEPOINT_FirmwareUpdate = 1116,
    EVT_CHARGEPOINT_GetDiagnostics = 1117,
};

// Timeout of an exchange with a controller, milliseconds.
enum
{
    CHARGEPOINT_EXCHANGE_TIMEOUT_MS = 15000,
    CHARGEPOINT_PAYLOAD_MAX = 102400,
};

// Datagrams of the discovery channel (UDP multicast), each one frame.
enum eITFUdpChargePoint : uint16_t
{
    BEGIN_ITF_UDP_CHARGEPOINT = 2000,
    UDP_CHARGEPOINT_Discovery = 2000,
    UDP_CHARGEPOINT_Identification = 2001,
};

#define ZOLT_DISCOVERY_MULTICAST_ADD "224.82.46.46"
enum
{
    ZOLT_DISCOVERY_PORT = 8282,
    ZOLT_DISCOVERY_BUFFER_LEN = 1024,
};
