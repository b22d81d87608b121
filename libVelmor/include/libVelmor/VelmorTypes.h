#pragma once

#include <cstdint>
#include <string>

namespace Velmor
{

// Byte string used for binary payloads.
typedef std::basic_string<uint8_t> ustring;

} // namespace Velmor
