#pragma once

#include "CuttingTextEdit.h"

// The receive pane: one continuous, editable text that grows at the end,
// wrapped to the pane's width and following the end as data arrives, cut into
// short paragraphs as it comes (see CuttingTextEdit).
class ReceivePane : public CuttingTextEdit
{
    Q_OBJECT
public:
    explicit ReceivePane(QWidget *parent = nullptr);

    // Appends plain text (never markup) at the end, back to back with what is
    // there. A CR at the end of one append and a LF at the start of the next
    // are one line break, whatever was done to the pane in between.
    void appendText(const QString &text);

    // The text that came so far is over (its link dropped): a LF that comes
    // next is a line break of its own.
    void endStream();

    // Removes whole paragraphs from the front, at least chars characters
    // when the pane holds that many and never the last paragraph; answers
    // how many went. The text in view stays in view.
    int trimFront(int chars);

    // Room above the text, for a bar that is not part of it.
    void setTopMargin(int height) { setViewportMargins(0, height, 0, 0); }

signals:
    // Any change but the pane's own appends, trims and cuts: the operator's
    // edits, a clear. Positions and counts are the document's characters.
    void edited(int position, int charsRemoved, int charsAdded);
    // Text already there cut again for a new width: the same text in other characters.
    void recut(int position, int charsRemoved, int charsAdded);

protected:
    void changeEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void recutTail();

    LinePlace tail_; // where the last line stands
    bool tailKnown_ = true;
    bool endsInCr_ = false; // the text appended so far ended in a CR
    // What the pane itself is doing to its text, if anything.
    enum class Own { Nothing, Appending, Trimming, Recutting };
    Own doing_ = Own::Nothing;
    int cutWidth_ = 0; // the text area's width the recent text was cut for
};
