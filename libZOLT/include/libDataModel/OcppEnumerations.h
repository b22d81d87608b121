// Value lists of OCPP 1.6 used by several messages, in index order.
#pragma once

namespace DATA_MODEL
{

extern const char* const pszResetType[2];
extern const char* const pszSampledValueContextType[8];
extern const char* const pszSampledValueFormatType[2];
extern const char* const pszSampledValueLocationType[5];
extern const char* const pszSampledValuePhaseType[10];
extern const char* const pszSampledValueUnitType[16];
extern const char* const pszSampledValueMeasurandType[22];

} // namespace DATA_MODEL
