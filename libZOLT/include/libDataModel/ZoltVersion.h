#pragma once

namespace DATA_MODEL
{

enum
{
    ZOLT_VERSION_MAJOR = 1,
    ZOLT_VERSION_MINOR = 1,
};

int iGetZoltVersionMajor();
int iGetZoltVersionMinor();

} // namespace DATA_MODEL
