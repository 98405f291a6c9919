/*
 * Keeps a child widget at a fixed distance from its parent's right edge by watching the parent's
 * resize events; the child's width and vertical position stay as they are.
 */
#include "RightAnchor.h"

#include <QEvent>
#include <QWidget>

RightAnchor::RightAnchor(QWidget *child, int rightMargin)
    : QObject(child), child_(child), rightMargin_(rightMargin)
{
    child->parentWidget()->installEventFilter(this);
}

bool RightAnchor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched == child_->parentWidget()) {
        const int x = child_->parentWidget()->width() - rightMargin_ - child_->width();
        child_->move(x, child_->y());
    }
    return QObject::eventFilter(watched, event);
}
