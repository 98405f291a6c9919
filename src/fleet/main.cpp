#include "Commands.h"

#include <cstdlib>

#ifndef VELKOR_VERSION
#error "VELKOR_VERSION comes from the CMake project version"
#endif

int main(int argc, char **argv)
{
    return fleet::fleetMain(argc, argv, VELKOR_VERSION, std::getenv("JOB_COMPLETION_INDEX"));
}
