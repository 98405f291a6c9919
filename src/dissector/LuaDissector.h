#pragma once

#include "DissectorProtocol.h"

#include <QByteArray>

// A Lua plugin for Wireshark that reads a device protocol: it registers on
// the center's TCP port (a preference), reassembles frames across segments
// by the framing, names each frame by the first named frame of its direction
// that fits, shows its fields, and verifies its lengths and checksums, with
// expert info on a mismatch. What it cannot express (a value from a devices
// file, a regular expression) is said in the file's comments.
namespace LuaDissector {

// Device numbers have this many characters ({dev}; {dev:bcd} packs them).
constexpr int kDeviceDigits = 11;

QByteArray generate(const DissectorProtocol &protocol);

} // namespace LuaDissector
