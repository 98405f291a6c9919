/*
 * Turns the record's stream of reads into fixed-size rows, one per frame, per run of stray bytes
 * and per oversized frame. refresh() resumes at the checkpoint at_ and hands each entry to take(),
 * which picks the direction; split() then runs the protocol's splitter, while tally() and add()
 * push the rows. Each direction keeps its own unfinished frame between reads, but both share
 * tally_ and the two stores. setProtocol() empties all of this, so the next refresh() reads the
 * record from its start.
 */
#include "FrameIndex.h"

#include "../record/RecordReader.h"

#include <QElapsedTimer>

#include <type_traits>

FrameIndex::FrameIndex(const SessionRecord &record, QObject *parent)
    : QObject(parent), record_(record)
{
}

void FrameIndex::setProtocol(std::shared_ptr<const Protocol> protocol)
{
    // With at_ back at its default, the next refresh() starts from the beginning of the record.
    // reset() is emitted last so that a listener asking for size() or counts() already finds the
    // index empty.
    protocol_ = std::move(protocol);
    rows_.clear();
    bytes_.clear();
    counts_ = {};
    tally_ = {};
    in_ = {};
    out_ = {};
    connection_ = 0;
    at_ = {};
    error_.clear();
    emit reset();
}

void FrameIndex::setMemoryBudget(qint64 bytes)
{
    // The budget is split evenly: 64 MB gives the rows 32 MB and the kept bytes 32 MB.
    rows_.setBudget(bytes / 2);
    bytes_.setBudget(bytes / 2);
}

void FrameIndex::push(const Row &row)
{
    // Rows are stored as raw memory and read back the same way, so Row may hold only trivially
    // copyable members; a QString in it would break this. Row i begins at byte i * sizeof(Row).
    static_assert(std::is_trivially_copyable_v<Row>);
    rows_.append(reinterpret_cast<const char *>(&row), qsizetype(sizeof row));
}

FrameIndex::Row FrameIndex::row(qsizetype i) const
{
    Row r;
    // A failed read yields a default Row, that is kind Frame, size 0 and message -1; the cause
    // stays in error_ for readError().
    if (!rows_.read(qint64(i) * qint64(sizeof(Row)), qsizetype(sizeof(Row)), reinterpret_cast<char *>(&r))) {
        error_ = rows_.error();
        return Row{};
    }
    return r;
}

QByteArray FrameIndex::bytes(const Row &row) const
{
    // Only frames put bytes in the store. Stray and oversized rows leave `at` at 0, which would
    // point at the first frame's bytes.
    if (row.kind != Kind::Frame)
        return {};
    QByteArray out(qsizetype(std::min<qint64>(row.size, kKeptBytes)), Qt::Uninitialized);
    if (!bytes_.read(row.at, out.size(), out.data())) {
        error_ = bytes_.error();
        return {};
    }
    return out;
}

Protocol::Identified FrameIndex::identified(const Row &row) const
{
    // A frame of 300 bytes has only its first 256 kept, so decoding it again would judge a cut
    // frame. Its row still has the verdict that add() took from the whole frame.
    if (!protocol_ || row.kind != Kind::Frame || row.size > kKeptBytes)
        return {};
    return protocol_->identify(bytes(row), row.sent);
}

void FrameIndex::refresh(qint64 nowMsecs, int budgetMs)
{
    if (!protocol_)
        return;
    const qsizetype before = size();
    const RecordSnapshot snapshot = record_.snapshot();
    RecordReader reader(record_, snapshot, at_);
    RecordEntry entry;
    QElapsedTimer spent;
    spent.start();
    bool more = false;
    while (reader.next(&entry)) {
        take(entry);
        // The checkpoint moves after every entry, so a stop on the budget loses and repeats
        // nothing. The time is tested after the entry is taken, so even a budget of 0 gets one
        // entry further.
        at_.offset = reader.position();
        at_.timeBefore = entry.msecsSinceEpoch;
        at_.connectionBefore = entry.connection;
        if (spent.elapsed() >= budgetMs) {
            more = at_.offset < snapshot.streamBytes;
            break;
        }
    }
    progress_ = snapshot.streamBytes > 0 ? double(at_.offset) / double(snapshot.streamBytes) : 1;
    // Reads still waiting may continue a held frame, and measuring its age against nowMsecs here
    // would cut it in two.
    if (more) {
        if (size() > before)
            emit appended(before, size());
        return; // the line's quiet is judged once everything is in
    }
    if (!reader.error().isEmpty())
        error_ = reader.error();
    if (error_.isEmpty() && !rows_.error().isEmpty())
        error_ = rows_.error();
    if (error_.isEmpty() && !bytes_.error().isEmpty())
        error_ = bytes_.error();
    // The line quiet long enough: what a link holds is a frame.
    if (protocol_->gapMs() > 0) {
        // The row gets the time of the last byte, not of this check: with a gap of 50 ms, a last
        // read at 1000 and now 1060, the frame is dated 1000.
        if (!in_.state.buffer.empty() && nowMsecs - in_.lastTime >= protocol_->gapMs())
            flushGap(in_, false, in_.lastTime);
        if (!out_.state.buffer.empty() && nowMsecs - out_.lastTime >= protocol_->gapMs())
            flushGap(out_, true, out_.lastTime);
    }
    if (size() > before)
        emit appended(before, size());
}

void FrameIndex::take(const RecordEntry &entry)
{
    // Tested before the entry's kind, so that an entry without data also ends the old link.
    // Otherwise halves from two links could join into one frame.
    if (entry.connection != connection_) {
        // A new link: what the last one held of a frame is gone.
        connection_ = entry.connection;
        in_.state.clear();
        out_.state.clear();
    }
    if (!entry.isChunk() && !entry.isSent())
        return;
    Direction &d = entry.isSent() ? out_ : in_;
    const std::string_view bytes(entry.bytes.constData(), std::size_t(entry.bytes.size()));
    split(d, entry.isSent(), bytes, entry.msecsSinceEpoch, entry.connection);
}

void FrameIndex::split(Direction &d, bool sent, std::string_view bytes, qint64 time, int connection)
{
    const FrameSplitter &splitter = protocol_->splitter();
    // The gap is measured from the previous read, so this must come before lastTime is set. With a
    // gap of 50 ms, reads at 1000 and 1030 join, and one at 1080 first flushes what is held.
    if (protocol_->gapMs() > 0 && (!d.state.buffer.empty() || d.state.discarding) &&
        time - d.lastTime >= protocol_->gapMs())
        flushGap(d, sent, d.lastTime);
    d.lastTime = time;
    std::string_view frame;
    // Copied only after flushGap(), which updates tally_ itself; an earlier copy written back at
    // the end would undo its counts.
    FrameSplitter::Tally t = tally_;
    while (true) {
        // Taken anew each turn, so that bytes skipped ahead of a frame get their row before the
        // frame's own.
        const FrameSplitter::Tally before = t;
        if (!splitter.next(d.state, bytes, frame, t)) {
            tally(before, t, sent, time, connection);
            break;
        }
        tally(before, t, sent, time, connection);
        add(d, sent, frame, time, connection);
    }
    tally_ = t;
}

void FrameIndex::flushGap(Direction &d, bool sent, qint64 time)
{
    std::string_view frame;
    FrameSplitter::Tally t = tally_;
    const FrameSplitter::Tally before = t;
    const bool got = protocol_->splitter().flush(d.state, frame, t);
    tally(before, t, sent, time, connection_);
    if (got)
        add(d, sent, frame, time, connection_);
    tally_ = t;
}

// Bytes skipped and frames past the limit since `before`: rows of their own.
void FrameIndex::tally(const FrameSplitter::Tally &before, const FrameSplitter::Tally &after,
                       bool sent, qint64 time, int connection)
{
    if (after.stray > before.stray) {
        Row r;
        r.kind = Kind::Stray;
        r.time = time;
        // The row's size is capped at INT32_MAX, while counts_ adds the full difference.
        r.size = qint32(std::min<std::uint64_t>(after.stray - before.stray, INT32_MAX));
        r.connection = connection;
        r.sent = sent;
        push(r);
        counts_.strayBytes += qint64(after.stray - before.stray);
    }
    for (std::uint64_t k = before.oversized; k < after.oversized; ++k) {
        Row r;
        r.kind = Kind::Oversized;
        r.time = time;
        // The size recorded is the splitter's limit, not the length of the frame that passed it.
        r.size = qint32(protocol_->splitter().limit());
        r.connection = connection;
        r.sent = sent;
        push(r);
        ++counts_.oversized;
    }
}

void FrameIndex::add(Direction &, bool sent, std::string_view frame, qint64 time, int connection)
{
    Row r;
    r.time = time;
    // The offset must be read before the append, while the store's size is still where this frame
    // begins.
    r.at = bytes_.size();
    r.size = qint32(frame.size());
    r.connection = connection;
    r.sent = sent;
    const std::string_view kept = frame.substr(0, std::size_t(kKeptBytes));
    bytes_.append(kept.data(), qsizetype(kept.size()));
    const auto id =
        protocol_->identify(QByteArrayView(frame.data(), qsizetype(frame.size())), sent, 11, false);
    r.message = qint16(id.index);
    // Bad wins even where the template has no checksum, as with a wrong length. Good needs a
    // checksum that was checked, and an unnamed frame stays None.
    if (id.index >= 0)
        r.verdict = id.decoded.verdict == DecodedFrame::Verdict::Bad ? Verdict::Bad
                    : id.decoded.hasChecksum                          ? Verdict::Good
                                                                      : Verdict::None;
    push(r);
    ++counts_.frames;
    if (r.verdict == Verdict::Bad)
        ++counts_.bad;
}
