#pragma once

#include "TextPieces.h"

#include <QAccessibleWidget>

// What screen readers and automation see of the window's editable text
// boxes, in the parts every such box answers alike: its role and state, its
// text as its value, one plain run of attributes, the pieces of text around
// an offset (TextPieces), and deleting and inserting as replacing. Each box
// gives the rest: its text and where it is drawn, the caret and selection.
class TextBoxAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface
{
public:
    explicit TextBoxAccessible(QWidget *box);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;
    using QAccessibleTextInterface::text;

    // QAccessibleTextInterface
    void addSelection(int startOffset, int endOffset) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                         int *endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override;

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;

protected:
    virtual bool isReadOnly() const = 0;
    // The whole text, line breaks as '\n'.
    virtual QString wholeText() const = 0;
    // The box's text as pieces are found in it, its lines as drawn.
    virtual TextPieces pieces() const = 0;
};
