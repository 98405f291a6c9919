#pragma once

#include "TextBoxAccessible.h"

class ReceivePane;

// What screen readers and automation see of the receive pane: its text,
// read from the pane's store (a question costs what it asks for, not the
// whole text), where each character is drawn, the caret and the selection,
// and edits as the operator's.
class ReceivePaneAccessible : public TextBoxAccessible
{
public:
    explicit ReceivePaneAccessible(ReceivePane *box);

    // The factory installed for every ReceivePane.
    static QAccessibleInterface *create(const QString &key, QObject *object);

    using TextBoxAccessible::text;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;

    // QAccessibleEditableTextInterface
    void replaceText(int startOffset, int endOffset, const QString &text) override;

protected:
    bool isReadOnly() const override;
    QString wholeText() const override;
    TextPieces pieces() const override;

private:
    ReceivePane *pane() const;
};
