// A charge point's configuration keys as the manager stores them: every load
// cleans the measurand lists, and a write from the HTTP interface pushes the
// keys to the unit.
#pragma once

#include <libDataModel/CConfigurationKey.h>

class CDMConfigurationKey : public DATA_MODEL::CConfigurationKey
{
public:
    CDMConfigurationKey(Velmor::CObject* pParent, const char* pszLabel);
    int iDeserializeJson(Velmor::CContextJson& context, Json::Value& root) override;
};
