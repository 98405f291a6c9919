#pragma once

// The application's ending flag: set once the main window is closing. Work
// that runs nested inside a network wait checks it so that nothing new starts
// on the way out.
namespace Application {

bool terminated();
void setTerminated(bool value);

} // namespace Application
