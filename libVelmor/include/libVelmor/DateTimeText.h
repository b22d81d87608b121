// Time-text helpers: every date-time the system writes or reads as text.
#pragma once

#include <libVelmor/VelmorTypes.h>

#include <ctime>
#include <string>

namespace Velmor
{

// Now as "%Y-%m-%dT%H:%M:%S%z" in local time when bLocal, else
// "%Y-%m-%dT%H:%M:%SZ" in UTC.
std::string GetCurrentDateTime(bool bLocal);
std::string GetDateTimeString(time_t t, bool bLocal);
std::string GetDateTimeString(time_t t, const char* format);
std::string GetCurrentDateTime(const char* format);
std::string szGetCurrentContainerDateTime(bool bLocal);
// Now, UTC, as "%Y%m%d-%H%M%S" (for file names).
std::string FileGetCurrentDateTime();
// Parses a date-time text over the current UTC time (fields the text does not
// give keep their current value). A UTC text ("...Z") is converted as UTC; a
// text with an offset ("%z") honours that offset. A date time_t cannot hold
// gives 0 (no date), logged.
time_t iConvertCurrentDateTime(const char* text, bool bLocal);
// Parses "%FT%H:%M:%S.%Z" over the current UTC time and converts it as UTC.
time_t iConvertCurrentTime(const char* text);
// Offset of local time to UTC at the given text's time, in seconds (>= 0).
long getLocalTimeFromUTC(const char* text);

} // namespace Velmor
