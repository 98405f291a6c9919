#pragma once

#include "FrameIndex.h"

class FrameAnswers;

#include <QAbstractTableModel>
#include <QString>

#include <optional>
#include <vector>

// The frame index as rows, filtered by message name and to bad checksums.
class FrameModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Time, Direction, Connection, Message, Check, Fields, Answer, Size, Content, ColumnCount };
    static constexpr int kAllMessages = -2; // the message filter's "全部消息"

    explicit FrameModel(const FrameIndex &index, QObject *parent = nullptr);
    // Where the answer column's words come from.
    void setAnswers(const FrameAnswers *answers);

    // Message: an index of the center's frames (received) and messages (sent)
    // by name, kAllMessages, or -1 for frames no template names.
    void setFilter(const QString &message, bool onlyBad);
    QString messageFilter() const { return message_; }
    bool onlyBad() const { return onlyBad_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    QString cell(int row, int column) const;
    QString rowText(int row) const; // the cells in order, as a screen reader says the row
    std::optional<FrameIndex::Row> frame(int row) const;
    // The name a row's message has, empty for none.
    QString messageName(const FrameIndex::Row &row) const;

private:
    bool passes(const FrameIndex::Row &row) const;
    bool filtered() const { return !message_.isEmpty() || onlyBad_; }
    qsizetype indexOf(int row) const; // the index's row shown at this row
    void rebuild();
    void appended(qsizetype from, qsizetype to);

    const FrameIndex &index_;
    const FrameAnswers *answers_ = nullptr;
    std::vector<qsizetype> shown_; // filtered: the index's rows that pass; else every row, unlisted
    qsizetype rows_ = 0;           // unfiltered: the index's rows taken in
    QString message_;              // empty: every message
    bool onlyBad_ = false;
};
