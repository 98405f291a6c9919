/*
 * Writes a snapshot's entries to a device in one of several forms. A reader hands over the entries
 * in order, the chosen form turns each into bytes in a shared buffer, and flush() empties that
 * buffer whenever it is large enough and once at the end. The form helpers live for the whole run,
 * so they see the entries as one sequence.
 */
#include "RecordWriter.h"

#include "RecordReader.h"
#include "SessionCapture.h"
#include "ShownText.h"
#include "TimedLogLines.h"
#include "../wire/Hex.h"

#include <QIODevice>

namespace {

constexpr qsizetype kBuffer = 1024 * 1024;
constexpr qint64 kProgressStep = 4 * 1024 * 1024;

} // namespace

RecordWriter::RecordWriter(const SessionRecord &record, const RecordSnapshot &upTo, Form form)
    : record_(record), upTo_(upTo), form_(form)
{
}

void RecordWriter::setProgress(std::function<void(qint64, qint64)> progress)
{
    progress_ = std::move(progress);
}

QString RecordWriter::timeText(qint64 msecsSinceEpoch)
{
    return TimedLogLines::timeText(msecsSinceEpoch);
}

QByteArray RecordWriter::sentLine(const RecordEntry &entry)
{
    return TimedLogLines::sentLine(entry);
}

bool RecordWriter::flush(QIODevice &out, QByteArray &buffer)
{
    // The text forms hold no CR of their own (the shown text's line breaks
    // are '\n', a sender's name loses its CRs), so each LF becomes CR LF.
    if (windowsText_ && form_ != Form::RawBytes)
        buffer.replace('\n', "\r\n");
    // A short write counts as a failure too, not just -1.
    if (!buffer.isEmpty() && out.write(buffer) != buffer.size()) {
        error_ = out.errorString();
        return false;
    }
    buffer.clear();
    return true;
}

RecordWriter::Result RecordWriter::write(QIODevice &out)
{
    RecordReader reader(record_, upTo_);
    ShownText shown;
    TimedLogLines lines;
    QByteArray buffer;
    buffer.reserve(kBuffer + 64 * 1024);
    // The UTF-8 byte order mark goes in before any entry. Raw bytes get none, since they must stay
    // as received.
    if (windowsText_ && form_ != Form::RawBytes)
        buffer += "\xEF\xBB\xBF";
    RecordEntry entry;
    SessionCapture capture;
    qint64 nextProgress = 0;
    while (reader.next(&entry)) {
        // Cancelling drops what is still in the buffer, while what was flushed earlier stays in
        // the device. The flag guards no other data, so relaxed order is enough.
        if (cancel_ && cancel_->load(std::memory_order_relaxed))
            return Result::Cancelled;
        switch (form_) {
        case Form::RawBytes:
            if (entry.isChunk())
                buffer += entry.bytes;
            break;
        case Form::ShownText:
            buffer += shown.next(entry).toUtf8();
            break;
        case Form::Capture:
            capture.add(entry, buffer);
            break;
        case Form::TimedLog:
            lines.append(entry, &buffer);
            break;
        }
        if (buffer.size() >= kBuffer && !flush(out, buffer))
            return Result::Failed;
        // The first entry is reported at once, later ones after at least kProgressStep more of the
        // stream.
        if (progress_ && reader.position() >= nextProgress) {
            progress_(reader.position(), reader.end());
            nextProgress = reader.position() + kProgressStep;
        }
    }
    // The loop ends the same way for a read error as for the end, so this test must come before
    // the output is finished.
    if (!reader.error().isEmpty()) {
        error_ = reader.error();
        return Result::Failed;
    }
    // finish() may still add to the buffer, so it has to run before the last flush.
    if (form_ == Form::Capture)
        capture.finish(buffer);
    if (!flush(out, buffer))
        return Result::Failed;
    if (progress_)
        progress_(reader.end(), reader.end());
    return Result::Written;
}
