/*
 * Presents the index's rows as a flat table and computes each cell when asked, caching no text.
 * Unfiltered, a table row is the index row of the same number and only the count rows_ is kept;
 * filtered, shown_ lists the index rows that pass. A reset of the index or a new filter goes
 * through rebuild(), while newly found frames are added at the end by appended(). The answer
 * column's words come from FrameAnswers, which is asked by index row.
 */
#include "FrameModel.h"

#include "FrameAnswers.h"

#include <QDateTime>

#include <climits>

FrameModel::FrameModel(const FrameIndex &index, QObject *parent)
    : QAbstractTableModel(parent), index_(index)
{
    connect(&index_, &FrameIndex::reset, this, &FrameModel::rebuild);
    connect(&index_, &FrameIndex::appended, this, &FrameModel::appended);
    // Takes in the rows the index already had before the connections were made.
    rebuild();
}

void FrameModel::setAnswers(const FrameAnswers *answers)
{
    answers_ = answers;
    // A request's words change when its answer comes, or its time runs out.
    connect(answers_, &FrameAnswers::changed, this, [this] {
        // An empty table has no cell to name as the range's corners. Only the answer column is
        // announced, as the other cells don't depend on the answers.
        if (rowCount() > 0)
            emit dataChanged(index(0, Answer), index(rowCount() - 1, Answer));
    });
}

void FrameModel::setFilter(const QString &message, bool onlyBad)
{
    // A rebuild resets the model, which costs the view its selection, so an unchanged filter must
    // not cause one.
    if (message == message_ && onlyBad == onlyBad_)
        return;
    message_ = message;
    onlyBad_ = onlyBad;
    rebuild();
}

QString FrameModel::messageName(const FrameIndex::Row &row) const
{
    const Protocol *p = index_.protocol();
    if (!p || row.message < 0)
        return {};
    // The same number names different things by direction: message 2 of a sent row counts in
    // messages(), of a received one in center().
    const auto &named = row.sent ? p->messages() : p->center();
    return row.message < qint16(named.size()) ? named[std::size_t(row.message)].name : QString();
}

bool FrameModel::passes(const FrameIndex::Row &row) const
{
    // Stray and oversized rows have neither a verdict nor a name, so either filter leaves them
    // out. Names are compared, not numbers, so a name used both ways shows frames of both
    // directions.
    if (onlyBad_ && row.verdict != FrameIndex::Verdict::Bad)
        return false;
    return message_.isEmpty() || messageName(row) == message_;
}

void FrameModel::rebuild()
{
    beginResetModel();
    shown_.clear();
    shown_.shrink_to_fit();
    rows_ = index_.size();
    // Unfiltered, a row is the index's own: nothing to list.
    if (filtered())
        for (qsizetype i = 0; i < index_.size(); ++i)
            if (passes(index_.row(i)))
                shown_.push_back(i);
    endResetModel();
}

qsizetype FrameModel::indexOf(int row) const
{
    // The row must be in range, which callers ensure through frame(). With shown_ holding 3, 8 and
    // 12, table row 1 is index row 8.
    return filtered() ? shown_[std::size_t(row)] : qsizetype(row);
}

void FrameModel::appended(qsizetype from, qsizetype to)
{
    if (!filtered()) {
        // A rebuild may already have counted these rows. Otherwise the insert starts at rows_:
        // from 10 to 15 it announces rows 10 to 14, as Qt's last row is inclusive.
        if (to <= rows_)
            return;
        beginInsertRows({}, int(rows_), int(to) - 1);
        rows_ = to;
        endInsertRows();
        return;
    }
    // Collected first, because beginInsertRows() needs the number of rows before shown_ changes.
    std::vector<qsizetype> more;
    for (qsizetype i = from; i < to; ++i)
        if (passes(index_.row(i)))
            more.push_back(i);
    if (more.empty())
        return;
    const int first = int(shown_.size());
    beginInsertRows({}, first, first + int(more.size()) - 1);
    shown_.insert(shown_.end(), more.begin(), more.end());
    endInsertRows();
}

int FrameModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Qt counts rows in int, so a longer index is shown up to INT_MAX rows.
    return int(std::min<qsizetype>(filtered() ? qsizetype(shown_.size()) : rows_, INT_MAX));
}

int FrameModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

std::optional<FrameIndex::Row> FrameModel::frame(int row) const
{
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    return index_.row(indexOf(row));
}

QString FrameModel::cell(int row, int column) const
{
    const std::optional<FrameIndex::Row> r = frame(row);
    if (!r)
        return {};
    switch (Column(column)) {
    case Time:
        return QDateTime::fromMSecsSinceEpoch(r->time).toString(QStringLiteral("HH:mm:ss.zzz"));
    case Direction:
        return r->sent ? QStringLiteral("发") : QStringLiteral("收");
    case Connection:
        return QStringLiteral("#%1").arg(r->connection);
    case Message:
        switch (r->kind) {
        case FrameIndex::Kind::Stray:
            return QStringLiteral("帧外");
        case FrameIndex::Kind::Oversized:
            return QStringLiteral("超长帧");
        case FrameIndex::Kind::Frame:
            break;
        }
        return messageName(*r);
    case Check: {
        if (r->verdict == FrameIndex::Verdict::Good)
            return QStringLiteral("校验正确");
        if (r->verdict != FrameIndex::Verdict::Bad)
            return {};
        // The row keeps the verdict but not its words, so a bad frame is decoded again for the
        // reason.
        const Protocol::Identified id = index_.identified(*r);
        if (id.index < 0) // longer than what is kept: the verdict alone
            return QStringLiteral("校验错误");
        return id.decoded.reason; // 校验错误：应为 …，实为 …; or the length's
    }
    case Fields: {
        if (r->message < 0)
            return {};
        QStringList fields;
        // The loop's reference to a member keeps the whole temporary result alive; getting the
        // fields through a function call on it would not extend its life that way.
        for (const FrameField &f : index_.identified(*r).decoded.fields)
            fields << f.name + u'=' + f.value;
        return fields.join(u' ');
    }
    case Answer:
        // Answers are keyed by index row, so the table row must be translated first or a filter
        // would show another frame's answer.
        return answers_ ? answers_->text(indexOf(row)) : QString();
    case Size:
        if (r->kind == FrameIndex::Kind::Stray)
            return QStringLiteral("%1 字节不在任何帧中").arg(r->size);
        if (r->kind == FrameIndex::Kind::Oversized)
            return QStringLiteral("超过 %1 字节，已跳过").arg(r->size);
        return QStringLiteral("%1 字节").arg(r->size);
    case Content: {
        const QByteArray kept = index_.bytes(*r);
        QString text = QString::fromLatin1(kept.toHex(' ').toUpper());
        // Marks a frame cut at kKeptBytes. The kind is tested because a stray row has a size but
        // no kept bytes and would otherwise show a lone ellipsis.
        if (r->size > kept.size() && r->kind == FrameIndex::Kind::Frame)
            text += QStringLiteral(" …");
        return text;
    }
    case ColumnCount:
        break;
    }
    return {};
}

QString FrameModel::rowText(int row) const
{
    QStringList cells;
    for (int c = 0; c < ColumnCount; ++c) {
        const QString text = cell(row, c);
        if (!text.isEmpty())
            cells << text;
    }
    return cells.join(QStringLiteral("，"));
}

QVariant FrameModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return cell(index.row(), index.column());
    // The first column speaks for the whole row, so a screen reader landing there hears every
    // filled cell.
    if (role == Qt::AccessibleTextRole)
        return index.column() == 0 ? rowText(index.row()) : cell(index.row(), index.column());
    if (role == Qt::ToolTipRole && index.column() == Fields)
        return cell(index.row(), index.column());
    return {};
}

QVariant FrameModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The order must follow the Column enum, since the section is used as the position here.
    static const char *const names[] = {"时间", "方向", "连接", "消息", "校验", "字段", "应答", "长度", "内容"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(names[section]) : QVariant();
}
