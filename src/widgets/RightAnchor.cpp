/*
 * The constructor filters the parent's events and sets its minimum width once, from the geometry
 * at that moment; until the parent's next resize the child stays where it was.
 */
#include "RightAnchor.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

RightAnchor::RightAnchor(QWidget *child, int rightMargin)
    : QObject(child), child_(child), rightMargin_(rightMargin)
{
    QWidget *parent = child->parentWidget();
    parent->installEventFilter(this);
    // The parent never gets so narrow that the child slides over its siblings.
    int clearOfSiblings = 0;
    for (const QWidget *sibling : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (sibling != child)
            clearOfSiblings = std::max(clearOfSiblings, sibling->geometry().right() + 1);
    }
    // A sibling whose last pixel column is 99, a 40 wide child and a margin of 10 give 100 + 40 +
    // 10 = 150.
    parent->setMinimumWidth(clearOfSiblings + child->width() + rightMargin);
}

bool RightAnchor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched == child_->parentWidget()) {
        const int x = child_->parentWidget()->width() - rightMargin_ - child_->width();
        child_->move(x, child_->y());
    }
    return QObject::eventFilter(watched, event);
}
