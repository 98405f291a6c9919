#pragma once

#include "DissectorProtocol.h"

namespace scenario {
struct Scenario;
}

// The one place that knows the scenario's types: what the terminals send
// (the login frame and every message, the profiles' too) and what the center
// sends (the answers the messages expect and the frames they answer), with
// the scenario's framing.
DissectorProtocol dissectorProtocol(const scenario::Scenario &scenario, const QString &source, quint16 port);

#ifdef VELKOR_SCENARIO_FILES
// Reads a scenario file and makes the dissector's protocol from it; false, with
// "LINE: key: reason" (or why the file could not be read), when it does not parse.
bool dissectorProtocolFromFile(const QString &path, quint16 port, DissectorProtocol *out, QString *error);
#endif
