/*
 * Builds the labelled buttons, message lines, template previews and table cells used by the tool
 * windows. A preview ends in say(), so its errors and results share one style and one accessible
 * description.
 */
#include "ToolWidgets.h"

#include "../sendtools/SendPort.h"

#include <QPalette>
#include <QTableWidget>

namespace ToolWidgets {

QPushButton *button(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setAccessibleName(text);
    return b;
}

void say(QLabel *label, const QString &text, bool refusal)
{
    // The label's own palette may still hold the red of an earlier refusal, so the normal colour
    // is read from the parent; the label must therefore have one.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText,
               refusal ? QColor(128, 0, 0)
                       : label->parentWidget()->palette().color(QPalette::WindowText));
    label->setPalette(p);
    // Plain text: a template or a received byte is data, never markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAccessibleDescription(text);
}

void showPreview(QLabel *label, const QString &templateText, const TemplateContext &ctx)
{
    if (templateText.trimmed().isEmpty()) {
        say(label, QString(), false);
        return;
    }
    const auto parsed = FrameTemplate::parse(templateText);
    if (!parsed) {
        say(label, describeError(parsed.error()), true);
        return;
    }
    const QByteArray bytes = parsed->render(ctx, 0);
    // Only the first 256 bytes are turned into hex, while the count below is the full one: 300
    // bytes show as 256 and an ellipsis, with the count 300.
    QString hex = QString::fromLatin1(bytes.left(256).toHex(' ').toUpper());
    if (bytes.size() > 256)
        hex += QStringLiteral(" …");
    // The field's label already says 字节: the count and the bytes follow.
    say(label, QStringLiteral("共 %1 个：%2").arg(bytes.size()).arg(hex), false);
}

QTableWidgetItem *setCell(QTableWidget *table, int row, int column, const QString &text)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem(text);
        // The table takes ownership of the new item.
        table->setItem(row, column, item);
    } else if (item->text() != text) {
        item->setText(text);
    }
    return item;
}

} // namespace ToolWidgets
