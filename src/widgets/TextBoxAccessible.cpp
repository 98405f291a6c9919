/*
 * Answers accessibility queries about a text box by handing them to a few functions that each
 * concrete box supplies. Clients reach the text and editing calls through the interfaces that
 * interface_cast gives out. Each query around an offset asks for a new TextPieces, and both edits
 * end in replaceText. The read-only state is asked for afresh on each call rather than stored
 * here.
 */
#include "TextBoxAccessible.h"

TextBoxAccessible::TextBoxAccessible(QWidget *box) : QAccessibleWidget(box, QAccessible::EditableText)
{
}

void *TextBoxAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast to the exact base is needed because the result is a void pointer and the bases lie
    // at different addresses within the object.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    // A read-only box falls through to the base class here, in step with the editable state
    // reported below.
    if (type == QAccessible::EditableTextInterface && !isReadOnly())
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TextBoxAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = !isReadOnly();
    s.readOnly = isReadOnly();
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

QString TextBoxAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value)
        return wholeText();
    return QAccessibleWidget::text(type);
}

void TextBoxAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

// Plain text: one run without attributes.
QString TextBoxAccessible::attributes(int, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

QString TextBoxAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType type,
                                        int *startOffset, int *endOffset) const
{
    return pieces().at(offset, type, startOffset, endOffset);
}

QString TextBoxAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType type,
                                            int *startOffset, int *endOffset) const
{
    return pieces().before(offset, type, startOffset, endOffset);
}

QString TextBoxAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType type,
                                           int *startOffset, int *endOffset) const
{
    return pieces().after(offset, type, startOffset, endOffset);
}

void TextBoxAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, {});
}

void TextBoxAccessible::insertText(int offset, const QString &text)
{
    // An empty range from offset to offset removes nothing, so the replacement only inserts.
    replaceText(offset, offset, text);
}
