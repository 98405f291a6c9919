#pragma once

#include "RecordEntry.h"
#include "ShownText.h"

#include <QByteArray>
#include <QString>

// The timed log's lines, UTF-8, one entry at a time: each received chunk as
// the pane showed it after its time, each write as ">>[sender] hex". The save
// and the automatic log write the same lines; the automatic log adds the
// link's events, which a save leaves to the session's view.
class TimedLogLines
{
public:
    explicit TimedLogLines(bool withLinkEvents = false) : linkEvents_(withLinkEvents) {}

    // Appends what the entry adds to the log (nothing for most marks).
    void append(const RecordEntry &entry, QByteArray *out);

    static QString timeText(qint64 msecsSinceEpoch);
    // The line for bytes the terminal sent.
    static QByteArray sentLine(const RecordEntry &entry);
    // "2026-12-16 21:15:02.100 --[连接 2] 已连接 127.0.0.1:2881"; empty for a
    // mark that is none of the link's events.
    static QByteArray linkEventLine(const RecordEntry &entry);

private:
    ShownText shown_;
    bool linkEvents_;
};
