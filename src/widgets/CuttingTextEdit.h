#pragma once

#include <QPlainTextEdit>
#include <QTextCursor>
#include <vector>

// A plain text box that cuts long text into short paragraphs itself.
//
// One endless paragraph is laid out again on every change, which gets slower
// without bound (received data and pasted hex digits often carry no line
// break at all). So text put in here is cut where its lines would wrap anyway,
// the cut points found from cached character widths: a forced line break
// inside a paragraph, and after a few lines (or a bounded number of
// characters, whatever their width) a new paragraph marked as joining the
// previous one: its paragraph mark carries that in its character format, which
// stays with the mark through every edit and its undo. Like the pane's own
// wrapping, a cut goes after the line's last blank when it has one. The cuts
// are this box's own bookkeeping: text(), copy and the accessible text drop
// them. The send pane uses it as it is.
class CuttingTextEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit CuttingTextEdit(QWidget *parent = nullptr);

    // Everything typed, pasted or appended, with line breaks as '\n' and without the cuts.
    QString text() const;

    // Offsets count the characters of text(); positions those of the document, cuts included.
    // The offset of a position: the characters of text() before it.
    int offsetOf(int position) const;
    // The position of the character at an offset (past any cut before it);
    // the end for text()'s length.
    int positionOf(int offset) const;
    // The text between two positions, without the cuts.
    QString textBetween(int start, int end) const;
    // Replaces the text between two offsets as if the operator typed or pasted it.
    void replaceText(int startOffset, int endOffset, const QString &text);

protected:
    // Where a cut line stands: its width, the cuts before it in its paragraph,
    // its characters, those of them without width, and its paragraph's characters.
    struct LinePlace
    {
        qreal x = 0;
        int lines = 0;
        int lineChars = 0;
        int thinChars = 0;
        int paragraphChars = 0;
    };

    // Inserts text at the cursor (replacing nothing), '\r', '\n', CR LF and
    // the Unicode separators as real line breaks, cut when `cut` is set.
    // *pendingCr says the text before ended in a CR, so that a LF first is its
    // second half; it is updated. Returns the place after the inserted text.
    LinePlace insertText(QTextCursor &cursor, const QString &text, LinePlace place, bool cut,
                         bool *pendingCr);
    // The place of a cursor, measured from its paragraph's text.
    LinePlace placeOf(const QTextCursor &cursor);
    static bool joinsPrevious(const QTextBlock &block);
    qreal lineLimit() const;

    QMimeData *createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData *source) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class CuttingTextAccessible; // reads where paragraphs are drawn

    void layOutWithoutShaping();
    void prepareAdvances();
    qreal advance(QChar c);
    qreal widthOf(const QString &line);
    int thinCharsOf(const QString &line);
    qreal tabAdvance(qreal x);
    void insertOperatorText(const QString &text);
    bool cutBefore(int position) const;
    bool cutAfter(int position) const;
    static int countOf(const QTextBlock &block);
    void noteChange(int position, int added);
    void countUpTo(int blocks) const;

    // Per character of the basic plane, <0 until measured (or never, for tabs,
    // line breaks and high surrogates); empty until the first.
    std::vector<float> advances_;

    // Where text() offsets stand, so that mapping one costs no walk through
    // the whole document: per paragraph, the characters it adds to text()
    // (its own but the cuts, and its line break unless the next paragraph
    // joins it), <0 until counted again after a change; and their sums, the
    // offset where each paragraph starts, right for the first sumsValid_ + 1.
    mutable std::vector<int> counts_;
    mutable std::vector<int> sums_;
    mutable int sumsValid_ = 0;
};
