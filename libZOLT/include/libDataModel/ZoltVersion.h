#pragma once

namespace DATA_MODEL
{

// Version of the OCPP message library.
enum
{
    ZOLT_VERSION_MAJOR = 1,
    ZOLT_VERSION_MINOR = 1,
};

} // namespace DATA_MODEL
