#pragma once

#include "SessionRecord.h"

#include <QString>
#include <atomic>
#include <functional>

class QIODevice;

// Writes a record, up to a snapshot, in one of the forms a user saves it in.
class RecordWriter
{
public:
    enum class Form {
        ShownText, // the text as the pane showed it, UTF-8
        RawBytes,  // every received byte, exactly
        // "2026-12-16 21:15:02.123 " and each received chunk as shown, one a
        // line; what was sent as "2026-12-16 21:15:02.130 >>[sender] 7E 01 01"
        TimedLog,
        // pcapng: each link a TCP connection, the link's events as comments
        Capture,
    };

    enum class Result { Written, Cancelled, Failed };

    RecordWriter(const SessionRecord &record, const RecordSnapshot &upTo, Form form);

    // Called now and then with the part of the record done so far.
    void setProgress(std::function<void(qint64 done, qint64 total)> progress);
    // Checked between entries.
    void setCancelFlag(const std::atomic_bool *cancel) { cancel_ = cancel; }
    // The text forms as older Windows programs (Notepad before 2019, Excel)
    // read UTF-8: with a byte-order mark, every line ended by CR LF.
    void setWindowsText(bool on) { windowsText_ = on; }

    Result write(QIODevice &out);
    QString error() const { return error_; }

    static QString timeText(qint64 msecsSinceEpoch);
    // The timed log's line for bytes the terminal sent.
    static QByteArray sentLine(const RecordEntry &entry);

private:
    bool flush(QIODevice &out, QByteArray &buffer);

    const SessionRecord &record_;
    RecordSnapshot upTo_;
    Form form_;
    std::function<void(qint64, qint64)> progress_;
    const std::atomic_bool *cancel_ = nullptr;
    bool windowsText_ = false;
    QString error_;
};
