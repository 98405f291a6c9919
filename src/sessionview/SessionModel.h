#pragma once

#include "../record/RecordEntry.h"
#include "../record/SessionRecord.h"
#include "RowText.h"

#include <QAbstractTableModel>
#include <QHash>
#include <list>
#include <memory>
#include <vector>

// Where a search found its pattern: the part of one entry's bytes it covers.
// A match across two chunks is two hits.
struct SearchHit
{
    qint64 entryOffset = 0; // of the entry in the record's stream
    int from = 0;           // bytes [from, to) of the entry
    int to = 0;
    qint64 match = 0; // the match's number, from 0
};

// The session's record as rows, one per chunk either way and per link event.
// Nothing is copied out of the record: a row is read from it when asked for,
// through the record's checkpoints, a block of rows at a time, and only the
// few blocks last asked for are kept. Opening, jumping and switching options
// cost the same on a long session as on a short one.
class SessionModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Time, Direction, Connection, Size, Origin, Content, ColumnCount };
    enum Role {
        KindRole = Qt::UserRole + 1, // RecordEntry::Kind as int
        HighlightRole,               // QList<QPoint>: content characters [x, y) of matches
    };

    struct Options
    {
        bool hex = false;
        RowText::TimeMode time = RowText::TimeMode::Absolute;
        RowFilter filter = RowFilter::Both;
        bool operator==(const Options &) const = default;
    };

    struct Row
    {
        RecordEntry entry; // its bytes cut to RowText::kShownBytes
        qint64 size = 0;   // the entry's whole size
        qint64 offset = 0; // of the entry in the stream
        qint64 prevRowTime = 0;
        qint64 lastSentTime = 0;
        RowText::Carry carry; // a character split with the rows before and after in its stream
    };

    explicit SessionModel(const SessionRecord &record, QObject *parent = nullptr);

    const SessionRecord &record() const { return record_; }
    Options options() const { return options_; }
    void setOptions(const Options &options);

    // Takes in the rows appended to the record since the last call.
    void refresh();
    const RecordSnapshot &snapshot() const { return snapshot_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Null when the row is out of range or the record cannot be read.
    const Row *row(int row) const;
    QString cell(int row, int column) const;
    // The row's cells as shown, separated by tabs.
    QString rowText(int row) const;
    // The row of the entry at offset under the current filter; -1 when it is none.
    int rowOfEntry(qint64 offset) const;
    QString readError() const { return error_; }

    // Matches to highlight, sorted by entry.
    void setHits(std::shared_ptr<const std::vector<SearchHit>> hits);

private:
    using Block = std::vector<Row>;
    std::shared_ptr<const Block> block(qint64 index) const;
    void forgetBlocks() const;

    const SessionRecord &record_;
    Options options_;
    RecordSnapshot snapshot_;
    int rows_ = 0;
    std::shared_ptr<const std::vector<SearchHit>> hits_;

    static constexpr int kBlocksKept = 16;
    mutable QHash<qint64, std::shared_ptr<const Block>> blocks_;
    mutable std::list<qint64> recent_; // most recent first
    mutable QString error_;
};
