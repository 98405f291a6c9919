#pragma once

#include <QObject>

class QWidget;

// Keeps a child widget at its parent's right edge, with the given margin,
// whenever the parent is resized, and keeps the parent wide enough for the
// child to stay clear of the parent's other children.
class RightAnchor : public QObject
{
    Q_OBJECT
public:
    RightAnchor(QWidget *child, int rightMargin);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *child_;
    int rightMargin_;
};
