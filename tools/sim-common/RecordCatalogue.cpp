#include "RecordCatalogue.h"

#include <libDataModel/CAuthorizeRequest.h>
#include <libDataModel/CAuthorizeResponse.h>
#include <libDataModel/CBootNotificationRequest.h>
#include <libDataModel/CBootNotificationResponse.h>
#include <libDataModel/CCancelReservationRequest.h>
#include <libDataModel/CCancelReservationResponse.h>
#include <libDataModel/CChangeAvailabilityRequest.h>
#include <libDataModel/CChangeAvailabilityResponse.h>
#include <libDataModel/CChangeConfigurationRequest.h>
#include <libDataModel/CChangeConfigurationResponse.h>
#include <libDataModel/CClearCacheRequest.h>
#include <libDataModel/CClearCacheResponse.h>
#include <libDataModel/CClearChargingProfileRequest.h>
#include <libDataModel/CClearChargingProfileResponse.h>
#include <libDataModel/CCmdCurrentMax.h>
#include <libDataModel/CConfigKLX2.h>
#include <libDataModel/CDataTransferRequest.h>
#include <libDataModel/CDataTransferResponse.h>
#include <libDataModel/CDiagnosticsStatusNotificationRequest.h>
#include <libDataModel/CDiagnosticsStatusNotificationResponse.h>
#include <libDataModel/CFirmwareStatusNotificationRequest.h>
#include <libDataModel/CFirmwareStatusNotificationResponse.h>
#include <libDataModel/CGetCompositeScheduleRequest.h>
#include <libDataModel/CGetCompositeScheduleResponse.h>
#include <libDataModel/CGetConfigurationRequest.h>
#include <libDataModel/CGetConfigurationResponse.h>
#include <libDataModel/CGetDiagnosticsRequest.h>
#include <libDataModel/CGetDiagnosticsResponse.h>
#include <libDataModel/CGetLocalListVersionRequest.h>
#include <libDataModel/CGetLocalListVersionResponse.h>
#include <libDataModel/CHeartbeatRequest.h>
#include <libDataModel/CHeartbeatResponse.h>
#include <libDataModel/CMeasureMID.h>
#include <libDataModel/CMeterValuesRequest.h>
#include <libDataModel/CMeterValuesResponse.h>
#include <libDataModel/CRemoteStartTransactionRequest.h>
#include <libDataModel/CRemoteStartTransactionResponse.h>
#include <libDataModel/CRemoteStopTransactionRequest.h>
#include <libDataModel/CRemoteStopTransactionResponse.h>
#include <libDataModel/CReserveNowRequest.h>
#include <libDataModel/CReserveNowResponse.h>
#include <libDataModel/CResetRequest.h>
#include <libDataModel/CResetResponse.h>
#include <libDataModel/CSendLocalListRequest.h>
#include <libDataModel/CSendLocalListResponse.h>
#include <libDataModel/CSetChargingProfileRequest.h>
#include <libDataModel/CSetChargingProfileResponse.h>
#include <libDataModel/CStartTransactionRequest.h>
#include <libDataModel/CStartTransactionResponse.h>
#include <libDataModel/CStatusNotificationRequest.h>
#include <libDataModel/CStatusNotificationResponse.h>
#include <libDataModel/CStopTransactionRequest.h>
#include <libDataModel/CStopTransactionResponse.h>
#include <libDataModel/CTicRequest.h>
#include <libDataModel/CTriggerMessageRequest.h>
#include <libDataModel/CTriggerMessageResponse.h>
#include <libDataModel/CUnlockConnectorRequest.h>
#include <libDataModel/CUnlockConnectorResponse.h>
#include <libDataModel/CUpdateFirmwareRequest.h>
#include <libDataModel/CUpdateFirmwareResponse.h>
#include "shared/CDMConfigurationKey.h"
#include "network/CDMPPP.h"

#include <libVelmor/CContextJson.h>
#include <libVelmor/CRecord.h>
#include <libVelmor/CDMStatCellServing.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CSerializeBuffer.h>
#include <libVelmor/JsonHelpers.h>

#include <cstring>
#include <functional>
#include <map>

namespace ZoltSim
{

namespace
{
template <class T> std::unique_ptr<Velmor::CObjectData> Make(const char* label)
{
    return std::unique_ptr<Velmor::CObjectData>(new T(nullptr, label));
}

typedef std::function<std::unique_ptr<Velmor::CObjectData>()> Factory;

const std::map<std::string, Factory>& Catalogue()
{
    static const std::map<std::string, Factory> table = {
        {"AuthorizeRequest", [] { return Make<DATA_MODEL::CAuthorizeRequest>("CAuthorizeRequest"); }},
        {"AuthorizeResponse", [] { return Make<DATA_MODEL::CAuthorizeResponse>("CAuthorizeResponse"); }},
        {"BootNotificationRequest",
         [] { return Make<DATA_MODEL::CBootNotificationRequest>("CBootNotificationRequest"); }},
        {"BootNotificationResponse",
         [] { return Make<DATA_MODEL::CBootNotificationResponse>("CBootNotificationResponse"); }},
        {"CancelReservationRequest",
         [] { return Make<DATA_MODEL::CCancelReservationRequest>("CCancelReservationRequest"); }},
        {"CancelReservationResponse",
         [] { return Make<DATA_MODEL::CCancelReservationResponse>("CCancelReservationResponse"); }},
        {"ChangeAvailabilityRequest",
         [] { return Make<DATA_MODEL::CChangeAvailabilityRequest>("CChangeAvailabilityRequest"); }},
        {"ChangeAvailabilityResponse",
         [] { return Make<DATA_MODEL::CChangeAvailabilityResponse>("CChangeAvailabilityResponse"); }},
        {"ChangeConfigurationRequest",
         [] { return Make<DATA_MODEL::CChangeConfigurationRequest>("CChangeConfigurationRequest"); }},
        {"ChangeConfigurationResponse",
         [] { return Make<DATA_MODEL::CChangeConfigurationResponse>("CChangeConfigurationResponse"); }},
        {"ClearCacheRequest", [] { return Make<DATA_MODEL::CClearCacheRequest>("CClearCacheRequest"); }},
        {"ClearCacheResponse", [] { return Make<DATA_MODEL::CClearCacheResponse>("CClearCacheResponse"); }},
        {"ClearChargingProfileRequest",
         [] { return Make<DATA_MODEL::CClearChargingProfileRequest>("CClearChargingProfileRequest"); }},
        {"ClearChargingProfileResponse",
         [] { return Make<DATA_MODEL::CClearChargingProfileResponse>("CClearChargingProfileResponse"); }},
        {"CmdCurrentMax", [] { return Make<DATA_MODEL::CCmdCurrentMax>("CCmdCurrentMax"); }},
        {"ConfigKLX2", [] { return Make<DATA_MODEL::CConfigKLX2>("CConfigKLX2"); }},
        {"DataTransferRequest",
         [] { return Make<DATA_MODEL::CDataTransferRequest>("CDataTransferRequest"); }},
        {"DataTransferResponse",
         [] { return Make<DATA_MODEL::CDataTransferResponse>("CDataTransferResponse"); }},
        {"DiagnosticsStatusNotificationRequest",
         [] {
             return Make<DATA_MODEL::CDiagnosticsStatusNotificationRequest>(
                 "CDiagnosticsStatusNotificationRequest");
         }},
        {"DiagnosticsStatusNotificationResponse",
         []
         {
             return Make<DATA_MODEL::CDiagnosticsStatusNotificationResponse>(
                 "CDiagnosticsStatusNotificationResponse");
         }},
        {"FirmwareStatusNotificationRequest",
         [] {
             return Make<DATA_MODEL::CFirmwareStatusNotificationRequest>(
                 "CFirmwareStatusNotificationRequest");
         }},
        {"FirmwareStatusNotificationResponse",
         [] {
             return Make<DATA_MODEL::CFirmwareStatusNotificationResponse>(
                 "CFirmwareStatusNotificationResponse");
         }},
        {"GetCompositeScheduleRequest",
         [] { return Make<DATA_MODEL::CGetCompositeScheduleRequest>("CGetCompositeScheduleRequest"); }},
        {"GetCompositeScheduleResponse",
         [] { return Make<DATA_MODEL::CGetCompositeScheduleResponse>("CGetCompositeScheduleResponse"); }},
        {"GetConfigurationRequest",
         [] { return Make<DATA_MODEL::CGetConfigurationRequest>("CGetConfigurationRequest"); }},
        {"GetConfigurationResponse",
         [] { return Make<DATA_MODEL::CGetConfigurationResponse>("CGetConfigurationResponse"); }},
        {"GetDiagnosticsRequest",
         [] { return Make<DATA_MODEL::CGetDiagnosticsRequest>("CGetDiagnosticsRequest"); }},
        {"GetDiagnosticsResponse",
         [] { return Make<DATA_MODEL::CGetDiagnosticsResponse>("CGetDiagnosticsResponse"); }},
        {"GetLocalListVersionRequest",
         [] { return Make<DATA_MODEL::CGetLocalListVersionRequest>("CGetLocalListVersionRequest"); }},
        {"GetLocalListVersionResponse",
         [] { return Make<DATA_MODEL::CGetLocalListVersionResponse>("CGetLocalListVersionResponse"); }},
        {"HeartbeatRequest", [] { return Make<DATA_MODEL::CHeartbeatRequest>("CHeartbeatRequest"); }},
        {"HeartbeatResponse", [] { return Make<DATA_MODEL::CHeartbeatResponse>("CHeartbeatResponse"); }},
        {"MeasureMID", [] { return Make<DATA_MODEL::CMeasureMID>("CMeasureMID"); }},
        {"MeterValuesRequest", [] { return Make<DATA_MODEL::CMeterValuesRequest>("CMeterValuesRequest"); }},
        {"MeterValuesResponse",
         [] { return Make<DATA_MODEL::CMeterValuesResponse>("CMeterValuesResponse"); }},
        {"RemoteStartTransactionRequest",
         [] { return Make<DATA_MODEL::CRemoteStartTransactionRequest>("CRemoteStartTransactionRequest"); }},
        {"RemoteStartTransactionResponse",
         [] { return Make<DATA_MODEL::CRemoteStartTransactionResponse>("CRemoteStartTransactionResponse"); }},
        {"RemoteStopTransactionRequest",
         [] { return Make<DATA_MODEL::CRemoteStopTransactionRequest>("CRemoteStopTransactionRequest"); }},
        {"RemoteStopTransactionResponse",
         [] { return Make<DATA_MODEL::CRemoteStopTransactionResponse>("CRemoteStopTransactionResponse"); }},
        {"ReserveNowRequest", [] { return Make<DATA_MODEL::CReserveNowRequest>("CReserveNowRequest"); }},
        {"ReserveNowResponse", [] { return Make<DATA_MODEL::CReserveNowResponse>("CReserveNowResponse"); }},
        {"ResetRequest", [] { return Make<DATA_MODEL::CResetRequest>("CResetRequest"); }},
        {"ResetResponse", [] { return Make<DATA_MODEL::CResetResponse>("CResetResponse"); }},
        {"SendLocalListRequest",
         [] { return Make<DATA_MODEL::CSendLocalListRequest>("CSendLocalListRequest"); }},
        {"SendLocalListResponse",
         [] { return Make<DATA_MODEL::CSendLocalListResponse>("CSendLocalListResponse"); }},
        {"SetChargingProfileRequest",
         [] { return Make<DATA_MODEL::CSetChargingProfileRequest>("CSetChargingProfileRequest"); }},
        {"SetChargingProfileResponse",
         [] { return Make<DATA_MODEL::CSetChargingProfileResponse>("CSetChargingProfileResponse"); }},
        {"StartTransactionRequest",
         [] { return Make<DATA_MODEL::CStartTransactionRequest>("CStartTransactionRequest"); }},
        {"StartTransactionResponse",
         [] { return Make<DATA_MODEL::CStartTransactionResponse>("CStartTransactionResponse"); }},
        {"StatusNotificationRequest",
         [] { return Make<DATA_MODEL::CStatusNotificationRequest>("CStatusNotificationRequest"); }},
        {"StatusNotificationResponse",
         [] { return Make<DATA_MODEL::CStatusNotificationResponse>("CStatusNotificationResponse"); }},
        {"StopTransactionRequest",
         [] { return Make<DATA_MODEL::CStopTransactionRequest>("CStopTransactionRequest"); }},
        {"StopTransactionResponse",
         [] { return Make<DATA_MODEL::CStopTransactionResponse>("CStopTransactionResponse"); }},
        {"TicRequest", [] { return Make<DATA_MODEL::CTicRequest>("CTicRequest"); }},
        {"TriggerMessageRequest",
         [] { return Make<DATA_MODEL::CTriggerMessageRequest>("CTriggerMessageRequest"); }},
        {"TriggerMessageResponse",
         [] { return Make<DATA_MODEL::CTriggerMessageResponse>("CTriggerMessageResponse"); }},
        {"UnlockConnectorRequest",
         [] { return Make<DATA_MODEL::CUnlockConnectorRequest>("CUnlockConnectorRequest"); }},
        {"UnlockConnectorResponse",
         [] { return Make<DATA_MODEL::CUnlockConnectorResponse>("CUnlockConnectorResponse"); }},
        {"UpdateFirmwareRequest",
         [] { return Make<DATA_MODEL::CUpdateFirmwareRequest>("CUpdateFirmwareRequest"); }},
        {"UpdateFirmwareResponse",
         [] { return Make<DATA_MODEL::CUpdateFirmwareResponse>("CUpdateFirmwareResponse"); }},
        {"ConfigurationKey", [] { return Make<CDMConfigurationKey>("configurationKey"); }},
        {"PPP", [] { return Make<CDMPPP>("ppp"); }},
        {"StatCellServing", [] { return Make<Velmor::CDMStatCellServing>("statCellServing"); }},
    };
    return table;
}
} // namespace

std::unique_ptr<Velmor::CObjectData> pNewRecord(const std::string& szName)
{
    const auto& table = Catalogue();
    auto it = table.find(szName);
    if (it == table.end()) return nullptr;
    return it->second();
}

std::vector<std::string> RecordNames()
{
    std::vector<std::string> names;
    for (const auto& entry : Catalogue())
        names.push_back(entry.first);
    return names;
}

Json::Value RecordToJson(Velmor::CObjectData& record)
{
    // A record without fields (an empty response) is an empty object.
    Velmor::CRecord* pRecord = dynamic_cast<Velmor::CRecord*>(&record);
    if (pRecord && pRecord->iGetSize() == 0) return Json::Value(Json::objectValue);
    Velmor::CContextJson context(Velmor::eGet, "", Velmor::SERIALIZE_JSON_STREAM, true, false);
    Json::Value value;
    record.bSerializeValueJson(context, value, 1000);
    return value.isNull() ? Json::Value(Json::objectValue) : value;
}

bool bApplyJson(Velmor::CObjectData& record, const Json::Value& fields, std::string& szError)
{
    if (fields.isNull()) return true;
    if (!fields.isObject())
    {
        szError = "fields must be a JSON object";
        return false;
    }
    // The file form of the binding: plain reading, no orders to equipment.
    Velmor::CContextJson context(Velmor::ePut, "", Velmor::SERIALIZE_JSON_FILE, true, false);
    Json::Value value = fields;
    if (record.bDeserializeJson(context, nullptr, &value)) return true;
    szError = context.m_szCause.empty() ? "refused by the record" : context.m_szCause;
    return false;
}

std::string szEncode(Velmor::CObject& record)
{
    Velmor::ustring bytes;
    Velmor::CSerialize s(&bytes, true, true, true);
    if (record.iSerialize(s) != 0) return std::string();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool bDecode(Velmor::CObject& record, const std::string& payload)
{
    // The reading of a received frame: public fields, format version 1.
    Velmor::CSerializeBuffer s(reinterpret_cast<uint8_t*>(const_cast<char*>(payload.data())),
                               static_cast<long>(payload.size()), false, true, 1);
    return record.iSerialize(s) == 0;
}

std::string szHex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool bFromHex(const std::string& text, std::string& bytes)
{
    bytes.clear();
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2)
    {
        int v = 0;
        for (int k = 0; k < 2; k++)
        {
            char c = digits[i + static_cast<size_t>(k)];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        bytes += static_cast<char>(v);
    }
    return true;
}

Json::Value HeaderToJson(const Velmor::socketFrameHdr_t& hdr)
{
    Json::Value h;
    h["size"] = hdr.size;
    h["typeITF"] = hdr.typeITF;
    h["command"] = hdr.command;
    h["error"] = hdr.error;
    h["protocol"] = hdr.protocol;
    h["msgCounter"] = hdr.msgCounter;
    h["user1"] = hdr.user1;
    h["user2"] = hdr.user2;
    return h;
}

void DescribePayload(const std::string& szRecord, const std::string& payload, Json::Value& line)
{
    if (payload.empty())
    {
        if (!szRecord.empty()) line["record"] = szRecord;
        return;
    }
    if (szRecord == "int")
    {
        if (payload.size() == 4)
        {
            int32_t v;
            memcpy(&v, payload.data(), 4);
            line["int"] = v;
        }
        else if (payload.size() == 8)
        {
            int64_t v;
            memcpy(&v, payload.data(), 8);
            line["int"] = static_cast<Json::Int64>(v);
        }
        else
            line["hex"] = szHex(payload);
        return;
    }
    if (szRecord == "text")
    {
        std::string text(payload.c_str());
        line["text"] = text;
        if (text.size() + 1 != payload.size()) line["hex"] = szHex(payload);
        return;
    }
    size_t colon = szRecord.find(':');
    if (colon != std::string::npos)
    {
        // One member of a record ("PPP:status"), read on its own.
        std::unique_ptr<Velmor::CObjectData> whole = pNewRecord(szRecord.substr(0, colon));
        std::string member = szRecord.substr(colon + 1);
        Velmor::CObjectData* field = whole ? whole->pFindChildByName(member.c_str()) : nullptr;
        line["record"] = szRecord;
        if (field && bDecode(*field, payload))
            line["data"] = RecordToJson(*whole)[member];
        else
        {
            line["decodeError"] = true;
            line["hex"] = szHex(payload);
        }
        return;
    }
    std::unique_ptr<Velmor::CObjectData> record = szRecord.empty() ? nullptr : pNewRecord(szRecord);
    if (!record)
    {
        line["hex"] = szHex(payload);
        return;
    }
    line["record"] = szRecord;
    if (bDecode(*record, payload))
        line["data"] = RecordToJson(*record);
    else
    {
        line["decodeError"] = true;
        line["hex"] = szHex(payload);
    }
}

bool bRequestPayload(const Json::Value& request, std::string& payload, std::string& szError)
{
    if (request.isMember("hex"))
    {
        if (bFromHex(request["hex"].asString(), payload)) return true;
        szError = "hex payload is not hexadecimal";
        return false;
    }
    if (request.isMember("text"))
    {
        payload = request["text"].asString() + std::string(1, '\0');
        return true;
    }
    if (request.isMember("int"))
    {
        int32_t v = request["int"].asInt();
        payload.assign(reinterpret_cast<const char*>(&v), 4);
        return true;
    }
    if (request.isMember("record"))
    {
        auto rec = pNewRecord(request["record"].asString());
        if (!rec)
        {
            szError = "unknown record " + request["record"].asString();
            return false;
        }
        if (!bApplyJson(*rec, request["fields"], szError)) return false;
        payload = szEncode(*rec);
        return true;
    }
    return false;
}

} // namespace ZoltSim
