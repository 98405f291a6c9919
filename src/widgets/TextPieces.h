#pragma once

#include <QAccessible>
#include <QString>
#include <functional>

// A screen reader's pieces of a text box's text: the character, word,
// sentence, line or paragraph at an offset, and those before and after it.
// They are found in the text around the offset, never in the whole text,
// which Qt's own answer copies and scans (and whose lines are not the lines
// drawn). The text box says how long its text is, gives parts of it, and
// says where the line drawn around an offset starts and ends.
class TextPieces
{
public:
    struct Source
    {
        int count = 0;
        std::function<QString(int from, int to)> textBetween;
        // The line as drawn that holds the offset (the last line for the
        // end), with the line break that ends it.
        std::function<void(int offset, int *start, int *end)> lineAround;
    };

    explicit TextPieces(Source source) : source_(std::move(source)) {}

    QString at(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const;
    QString before(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const;
    QString after(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const;

private:
    // The piece of the kind that holds the character at offset (the last
    // piece for the end); false for an offset outside the text.
    bool pieceAt(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const;
    void paragraphAround(int offset, int *start, int *end) const;
    QString piece(bool found, int start, int end, int *startOffset, int *endOffset) const;

    Source source_;
};
