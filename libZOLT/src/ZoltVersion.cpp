#include <libDataModel/ZoltVersion.h>

namespace DATA_MODEL
{

int iGetZoltVersionMajor()
{
    return ZOLT_VERSION_MAJOR;
}

int iGetZoltVersionMinor()
{
    return ZOLT_VERSION_MINOR;
}

} // namespace DATA_MODEL
