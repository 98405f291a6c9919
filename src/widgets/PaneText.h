#pragma once

#include <QString>
#include <QStringView>
#include <deque>

// The receive pane's text: plain characters in blocks of a bounded size, so
// that appending at the end and removing from the front cost what they
// move, whatever the text holds, and an edit in the middle rewrites a few
// blocks. Offsets count the text's characters from its front; absolute
// offsets count every character ever held, so that an absolute offset stays
// where it was when the front goes (the pane's line table keeps those).
class PaneText
{
public:
    qint64 size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    // The absolute offset of the text's first character.
    qint64 base() const { return base_; }

    QChar at(qint64 offset) const;
    // The characters in [from, to), clamped to the text.
    QString mid(qint64 from, qint64 to) const;
    QString text() const { return mid(0, size_); }

    void append(QStringView text);
    // Removes chars characters from the front.
    void removeFront(qint64 chars);
    // Replaces [from, to) by text.
    void replace(qint64 from, qint64 to, QStringView text);
    void clear();

    // The first c at or after from and before to, or -1.
    qint64 indexOf(QChar c, qint64 from, qint64 to) const;
    // The last c at or before from and at or after downTo, or -1.
    qint64 lastIndexOf(QChar c, qint64 from, qint64 downTo) const;

    // Calls visit(QStringView piece, qint64 offsetOfPiece) for the text in
    // [from, to), in order, while it answers true.
    template <typename Visit> void visit(qint64 from, qint64 to, Visit visit) const
    {
        from = std::max<qint64>(from, 0);
        to = std::min(to, size_);
        if (from >= to)
            return;
        auto [block, in] = locate(from);
        qint64 at = from;
        while (at < to && block < blocks_.size()) {
            const QString &b = blocks_[block];
            const qint64 n = std::min<qint64>(b.size() - in, to - at);
            if (!visit(QStringView(b).mid(in, n), at))
                return;
            at += n;
            ++block;
            in = 0;
        }
    }

    // Blocks hold at most this many characters.
    static constexpr qsizetype kBlock = 4096;

private:
    // The block holding an offset and the index in it; the end is past the last block.
    std::pair<size_t, qsizetype> locate(qint64 offset) const;
    void restartFrom(size_t block);

    std::deque<QString> blocks_;
    std::deque<qint64> starts_; // absolute offset of each block's first character
    qint64 base_ = 0;
    qint64 size_ = 0;
};
