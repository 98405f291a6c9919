#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

// What a Wireshark dissector is made from: named frames per direction, each
// a frame template (its layout is known) or a match (only recognised), and
// how frames are found in the byte stream. Plain data: any source of a
// protocol (a scenario file, the window's settings) fills it.
struct DissectorFrame
{
    QString name;
    QString frame;        // a frame template; empty for a match
    QString matchKind;    // "hex" (at the start), "hex_any", "text" or "regex"
    QString matchPattern;
};

struct DissectorFraming
{
    QString kind = QStringLiteral("read"); // "header_length", "delimiter", "size", "gap", "read"
    QString text;                           // the layout or the delimiter
    quint64 size = 0;
    quint64 limit = 4096;
};

struct DissectorProtocol
{
    QString source; // where it came from, for the file's header
    quint16 port = 7000;
    DissectorFraming framing;
    std::vector<DissectorFrame> toCenter;   // what the terminal sends
    std::vector<DissectorFrame> fromCenter; // what the center sends
    QStringList notes; // what the source says that a dissector cannot express
};
