#pragma once

namespace fleet {

// From now until the process exits, SIGINT and SIGTERM (Ctrl-C, Ctrl-Break
// and console close on Windows) are caught and dropped: once a run has been
// stopped, a second interrupt must not cut short or change the ending of what
// it has to write. Call it while the run's own handler is still installed, so
// there is no moment in which the default action applies. Idempotent.
void holdStopSignals();

} // namespace fleet
