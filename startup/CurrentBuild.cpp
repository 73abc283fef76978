// Compiled once per executable with SORVANE_BUILD_NUMBER set to its build.
#include "foundation/BuildInfo.h"

#ifndef SORVANE_BUILD_NUMBER
#error "SORVANE_BUILD_NUMBER must be 1 or 2"
#endif

const TBuildInfo& CurrentBuild()
{
#if SORVANE_BUILD_NUMBER == 2
    return kBuild2;
#else
    return kBuild1;
#endif
}
