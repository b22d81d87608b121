#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

// Dates (time_t) and file offsets (off_t) are 64-bit on every target: on a
// 32-bit one (armhf) the library and every program using its headers are
// built with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 (CMake target Velmor and
// velmor.pc carry them). A 32-bit time_t would corrupt every date after
// 2038-01-19 in memory, in the database and on the wire.
static_assert(sizeof(time_t) == 8, "build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64");
static_assert(sizeof(off_t) == 8, "build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64");

namespace Velmor
{

// Byte string used for binary payloads.
typedef std::basic_string<uint8_t> ustring;

} // namespace Velmor
