#pragma once

#include "../frames/FrameTemplate.h"

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <functional>

class QAbstractButton;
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

} // namespace ToolWidgets
