#pragma once

#include <QPlainTextEdit>
#include <vector>

// The receive pane: one continuous, editable text that grows at the end,
// wrapped to the pane's width and following the end as data arrives.
//
// Received data often carries no line break at all (hex text never does), and
// one endless paragraph is laid out again on every append, which gets slower
// without bound. So the pane cuts the text into short paragraphs where its
// lines would wrap anyway, finding the cut points from cached character
// widths: a forced line break inside a paragraph, and after a few lines a new
// paragraph. The cuts are its own bookkeeping: text() and copy drop them.
class ReceivePane : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit ReceivePane(QWidget *parent = nullptr);

    // Appends plain text (never markup) at the end, back to back with what is there.
    void appendText(const QString &text);

    // Everything shown, with line breaks as '\n' and without the pane's own cuts.
    QString text() const;

protected:
    QMimeData *createMimeDataFromSelection() const override;
    void changeEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    static constexpr int kJoinsPrevious = 1; // block state: no break before this block

    QString textBetween(int start, int end) const;
    qreal advance(QChar c);
    qreal widthOf(const QString &line);
    qreal tabAdvance(qreal x);
    qreal lineLimit() const;
    void recutTail();

    std::vector<float> advances_; // per character of the basic plane, <0 until measured
    qreal tailWidth_ = 0;         // width of the last line's text
    int tailLines_ = 0;           // cuts inside the last paragraph
    bool tailKnown_ = true;
    bool endsInCr_ = false; // a CR LF split between two appends is one break
    bool appending_ = false;
    int cutWidth_ = 0; // the text area's width the recent text was cut for
};
