/*
 * Presents the session record as a flat, read-only table whose rows are read on demand. data(),
 * cell() and rowOfEntry() go through row(), which finds the row's block; block() reads a missing
 * one from its checkpoint and keeps it in a small cache. The snapshot, the row count and the kept
 * blocks belong together: blocks are read against the snapshot, so refresh() and setOptions() drop
 * those that a newer snapshot or another filter makes stale.
 */
#include "SessionModel.h"

#include "../record/RecordReader.h"

#include <QColor>
#include <QPoint>
#include <algorithm>
#include <climits>

namespace {

// One block is the span of one checkpoint, so row r is in block r / kBlockRows, and that block's
// number is its checkpoint's number too.
constexpr int kBlockRows = SessionRecord::kRowsPerCheckpoint;

} // namespace

SessionModel::SessionModel(const SessionRecord &record, QObject *parent)
    : QAbstractTableModel(parent), record_(record)
{
    snapshot_ = record_.snapshot();
    rows_ = static_cast<int>(
        std::min<qint64>(snapshot_.rows[static_cast<int>(options_.filter)], INT_MAX));
}

void SessionModel::setOptions(const Options &options)
{
    if (options == options_)
        return;
    beginResetModel();
    options_ = options;
    // Row numbers and the time of the row before depend on the filter, so kept blocks would show
    // the wrong rows. The hits stay: they name entries by offset, not by row.
    forgetBlocks();
    snapshot_ = record_.snapshot();
    rows_ = static_cast<int>(
        std::min<qint64>(snapshot_.rows[static_cast<int>(options_.filter)], INT_MAX));
    endResetModel();
}

void SessionModel::refresh()
{
    const RecordSnapshot now = record_.snapshot();
    const int rows =
        static_cast<int>(std::min<qint64>(now.rows[static_cast<int>(options_.filter)], INT_MAX));
    if (rows == rows_) {
        snapshot_ = now; // the figures move without new rows too
        return;
    }
    // The last block may have been read short of its end.
    const qint64 last = rows_ > 0 ? (rows_ - 1) / kBlockRows : 0;
    blocks_.remove(last);
    recent_.remove(last);
    // A row whose last byte a new row takes, for a character split between them, shows anew.
    const std::vector<qint64> handedOn =
        record_.splitsEndingIn(snapshot_.streamBytes, now.streamBytes);
    for (const qint64 offset : handedOn) {
        const qint64 b = record_.blockAtOrBefore(options_.filter, offset);
        blocks_.remove(b);
        recent_.remove(b);
    }
    beginInsertRows({}, rows_, rows - 1);
    // Set between the begin and end calls, as Qt requires: a view told of new rows may read them
    // at once, and block() needs the new count and snapshot for that.
    snapshot_ = now;
    rows_ = rows;
    endInsertRows();
    for (const qint64 offset : handedOn) {
        // Looked up after the insertion, since finding the row rereads its block, which now has to
        // see the second half of the character.
        if (const int r = rowOfEntry(offset); r >= 0)
            emit dataChanged(index(r, Content), index(r, Content));
    }
}

int SessionModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int SessionModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SessionModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Time:
        return QStringLiteral("时间");
    case Direction:
        return QStringLiteral("方向");
    case Connection:
        return QStringLiteral("连接");
    case Size:
        return QStringLiteral("字节");
    case Origin:
        return QStringLiteral("来源");
    case Content:
        return QStringLiteral("内容");
    }
    return {};
}

void SessionModel::forgetBlocks() const
{
    blocks_.clear();
    recent_.clear();
}

std::shared_ptr<const SessionModel::Block> SessionModel::block(qint64 index) const
{
    if (const auto found = blocks_.constFind(index); found != blocks_.constEnd()) {
        recent_.remove(index);
        recent_.push_front(index);
        return *found;
    }
    // The checkpoint gives the stream position and the two times to count from, so a block is read
    // without the rows before it.
    RowCheckpoint from;
    if (!record_.checkpoint(options_.filter, index, &from))
        return nullptr;
    auto rows = std::make_shared<Block>();
    // The last block can be shorter: with rows_ at 2 * kBlockRows + 5, block 2 wants 5 rows.
    const qint64 wanted = std::min<qint64>(kBlockRows, rows_ - index * kBlockRows);
    rows->reserve(static_cast<std::size_t>(std::max<qint64>(wanted, 0)));
    RecordReader reader(record_, snapshot_, from);
    qint64 prevRowTime = from.prevRowTime;
    qint64 lastSentTime = from.lastSentTime;
    RecordEntry entry;
    while (static_cast<qint64>(rows->size()) < wanted) {
        // Peek at the kind first: entries that are not rows are skipped unread.
        qint64 size = 0;
        const qint64 at = reader.position();
        // A copy of the reader steps over the entry while reader itself stays in front of it,
        // ready to read it again with its bytes.
        RecordReader probe = reader;
        if (!probe.next(&entry, 0, &size))
            break;
        const bool isRow = SessionRecord::isRow(entry.kind, options_.filter);
        if (isRow) {
            if (!reader.next(&entry, RowText::kShownBytes, &size))
                break;
            RowText::Carry carry;
            SplitCharacter split;
            if (record_.splitTo(at, &split)) {
                carry.leadIn = split.shown ? split.lead : 0;
                carry.trailIn = !split.shown;
            }
            // Bytes cut at kShownBytes end before the entry does: of 2000 bytes 1024 are held, and
            // the last one held is not the one that could be split.
            carry.lastOut = size == entry.bytes.size() &&
                            record_.splitFrom(at, snapshot_.streamBytes, &split) && split.shown;
            rows->push_back({entry, size, at, prevRowTime, lastSentTime, carry});
            prevRowTime = entry.msecsSinceEpoch;
        } else {
            reader = probe;
        }
        // Done after the row is stored, so a sent row counts from the sent entry before it. Sent
        // entries that the filter hides count too.
        if (entry.isSent())
            lastSentTime = entry.msecsSinceEpoch;
    }
    // A partly read block is kept with the rows it has, and row() gives null for the rest. When no
    // row was read nothing is kept, and the next call tries again.
    if (static_cast<qint64>(rows->size()) < wanted) {
        error_ = reader.error().isEmpty() ? QStringLiteral("record ends early") : reader.error();
        if (rows->empty())
            return nullptr;
    }
    blocks_.insert(index, rows);
    recent_.push_front(index);
    while (static_cast<int>(recent_.size()) > kBlocksKept) {
        blocks_.remove(recent_.back());
        recent_.pop_back();
    }
    return rows;
}

const SessionModel::Row *SessionModel::row(int r) const
{
    if (r < 0 || r >= rows_)
        return nullptr;
    const auto b = block(r / kBlockRows);
    const auto i = static_cast<std::size_t>(r % kBlockRows);
    if (!b || i >= b->size())
        return nullptr;
    return &(*b)[i]; // the block stays kept while the caller looks at it, until the next call
}

QString SessionModel::cell(int r, int column) const
{
    const Row *x = row(r);
    if (!x)
        return {};
    const RecordEntry &e = x->entry;
    const bool bytes = e.isChunk() || e.isSent();
    switch (column) {
    case Time:
        return RowText::time(options_.time, e.msecsSinceEpoch, x->prevRowTime, x->lastSentTime);
    case Direction:
        return RowText::direction(e.kind);
    case Connection:
        return e.connection > 0 ? QString::number(e.connection) : QString();
    case Size:
        return bytes ? QString::number(x->size) : QString();
    case Origin:
        return e.origin;
    case Content:
        return RowText::content(e, x->size, options_.hex, x->carry);
    }
    return {};
}

QString SessionModel::rowText(int r) const
{
    QStringList cells;
    for (int c = 0; c < ColumnCount; ++c)
        cells << cell(r, c);
    return cells.join(QLatin1Char('\t'));
}

QVariant SessionModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cell(index.row(), index.column());
    case Qt::AccessibleTextRole: {
        // A screen reader gets time, direction and content together.
        const Row *x = row(index.row());
        if (!x)
            return {};
        QString dir = RowText::direction(x->entry.kind);
        if (dir.isEmpty())
            dir = QStringLiteral("连接事件");
        // One call fills the three places together, so a "%1" inside the content is left as text.
        return QStringLiteral("%1 %2 %3")
            .arg(cell(index.row(), Time), dir, cell(index.row(), Content));
    }
    case Qt::ForegroundRole: {
        const Row *x = row(index.row());
        if (!x)
            return {};
        if (x->entry.isChunk())
            return QColor(0, 70, 160); // received: blue
        if (x->entry.isSent())
            return QColor(170, 70, 0); // sent: brown-orange
        return QColor(110, 110, 110);  // the link's events: grey
    }
    case KindRole: {
        const Row *x = row(index.row());
        return x ? QVariant(static_cast<int>(x->entry.kind)) : QVariant();
    }
    case HighlightRole: {
        if (index.column() != Content || !hits_ || hits_->empty())
            return {};
        const Row *x = row(index.row());
        if (!x || !(x->entry.isChunk() || x->entry.isSent()))
            return {};
        // Hits are sorted by entry, so a binary search finds this entry's first one and the loop
        // ends where the next entry's begin.
        auto it = std::lower_bound(
            hits_->begin(), hits_->end(), x->offset,
            [](const SearchHit &h, qint64 offset) { return h.entryOffset < offset; });
        QList<QPoint> ranges;
        const auto shown = static_cast<int>(x->entry.bytes.size());
        for (; it != hits_->end() && it->entryOffset == x->offset; ++it) {
            // Relies on an entry's hits coming in order of from. A hit that runs over the cut is
            // shortened: with 1024 bytes held, [1020, 1030) marks [1020, 1024).
            if (it->from >= shown)
                break;
            const auto chars = RowText::charsOfBytes(
                x->entry.bytes, it->from, std::min(it->to, shown), options_.hex, x->carry);
            ranges << QPoint(chars.first, chars.second);
        }
        return ranges.isEmpty() ? QVariant() : QVariant::fromValue(ranges);
    }
    }
    return {};
}

int SessionModel::rowOfEntry(qint64 offset) const
{
    const qint64 b = record_.blockAtOrBefore(options_.filter, offset);
    if (b < 0)
        return -1;
    // Offsets rise with the rows, so the first one beyond the target shows that the entry is no
    // row under this filter.
    for (qint64 r = b * kBlockRows; r < std::min<qint64>((b + 1) * kBlockRows, rows_); ++r) {
        const Row *x = row(static_cast<int>(r));
        if (!x || x->offset > offset)
            return -1;
        if (x->offset == offset)
            return static_cast<int>(r);
    }
    return -1;
}

void SessionModel::setHits(std::shared_ptr<const std::vector<SearchHit>> hits)
{
    // Null takes the marks away. Kept blocks stay valid, since data() looks the hits up when asked
    // and they are not stored in the rows.
    hits_ = std::move(hits);
    if (rows_ > 0)
        emit dataChanged(index(0, Content), index(rows_ - 1, Content), {HighlightRole});
}
