#include "RecordWriter.h"

#include "RecordReader.h"
#include "ShownText.h"
#include "../wire/Hex.h"

#include <QDateTime>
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
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QByteArray RecordWriter::sentLine(const RecordEntry &entry)
{
    QByteArray line = timeText(entry.msecsSinceEpoch).toLatin1();
    line += " >>[";
    // A sender's name keeps to its brackets and its line.
    QString origin = entry.origin;
    origin.replace(QLatin1Char(']'), QLatin1Char(')'));
    origin.replace(QLatin1Char('\n'), QLatin1Char(' '));
    origin.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line += origin.toUtf8();
    line += "] ";
    line += BytesToHex(entry.bytes).trimmed();
    line += '\n';
    return line;
}

bool RecordWriter::flush(QIODevice &out, QByteArray &buffer)
{
    // The text forms hold no CR of their own (the shown text's line breaks
    // are '\n', a sender's name loses its CRs), so each LF becomes CR LF.
    if (windowsText_ && form_ != Form::RawBytes)
        buffer.replace('\n', "\r\n");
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
    QByteArray buffer;
    buffer.reserve(kBuffer + 64 * 1024);
    if (windowsText_ && form_ != Form::RawBytes)
        buffer += "\xEF\xBB\xBF";
    RecordEntry entry;
    qint64 nextProgress = 0;
    while (reader.next(&entry)) {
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
        case Form::TimedLog: {
            if (entry.isSent()) {
                buffer += sentLine(entry);
                break;
            }
            const QString text = shown.next(entry);
            // Each chunk gets its line, even one that showed nothing (half a
            // character, the LF of a CR LF); a mark only when it showed something.
            if (entry.isChunk() || !text.isEmpty()) {
                buffer += timeText(entry.msecsSinceEpoch).toLatin1();
                buffer += ' ';
                buffer += text.toUtf8();
                buffer += '\n';
            }
            break;
        }
        }
        if (buffer.size() >= kBuffer && !flush(out, buffer))
            return Result::Failed;
        if (progress_ && reader.position() >= nextProgress) {
            progress_(reader.position(), reader.end());
            nextProgress = reader.position() + kProgressStep;
        }
    }
    if (!reader.error().isEmpty()) {
        error_ = reader.error();
        return Result::Failed;
    }
    if (!flush(out, buffer))
        return Result::Failed;
    if (progress_)
        progress_(reader.end(), reader.end());
    return Result::Written;
}
