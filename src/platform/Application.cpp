/*
 * Holds one process-wide flag, false until setTerminated changes it.
 */
#include "Application.h"

namespace {
bool g_terminated = false;
}

namespace Application {

bool terminated()
{
    return g_terminated;
}

void setTerminated(bool value)
{
    g_terminated = value;
}

} // namespace Application
