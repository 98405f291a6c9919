#pragma once

#include "TextBoxAccessible.h"

class CuttingTextEdit;

// What screen readers and automation see of a CuttingTextEdit: its text,
// without the box's cuts, with offsets into that text mapped to the
// characters on screen.
class CuttingTextAccessible : public TextBoxAccessible
{
public:
    explicit CuttingTextAccessible(CuttingTextEdit *box);

    // The factory installed for every CuttingTextEdit.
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
    CuttingTextEdit *edit() const;
};
