#pragma once

#include "../frames/FrameTemplate.h"

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <functional>

class QAbstractButton;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

// Small pieces the tool windows share.
namespace ToolWidgets {

// A button with its object name (for tests and the accessibility tree).
QPushButton *button(const QString &text, const QString &objectName, QWidget *parent);

// Shows what a template line gives as the operator types: the bytes in hex,
// or where and why it does not parse.
void showPreview(QLabel *label, const QString &templateText, const TemplateContext &ctx);

// A message line: plain for news, dark red for a refusal.
void say(QLabel *label, const QString &text, bool refusal);

// Sets a cell's text, keeping its item: a refill may run from inside that
// item's own change signal, where replacing it would pull it from under Qt.
QTableWidgetItem *setCell(QTableWidget *table, int row, int column, const QString &text);

} // namespace ToolWidgets
