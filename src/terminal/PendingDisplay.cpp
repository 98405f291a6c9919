#include "PendingDisplay.h"

#include "../widgets/ReceivePane.h"
#include "ReceiveHistory.h"

PendingDisplay::PendingDisplay(ReceivePane *pane, ReceiveHistory &history, QObject *parent)
    : QObject(parent), pane_(pane), history_(history)
{
}

void PendingDisplay::append(const QString &text, qint64 bytes)
{
    text_ += text;
    bytes_ += bytes;
    if (!posted_) {
        posted_ = true;
        QMetaObject::invokeMethod(this, &PendingDisplay::flush, Qt::QueuedConnection);
    }
}

void PendingDisplay::flush()
{
    posted_ = false;
    if (isEmpty())
        return;
    pane_->appendText(text_);
    history_.chunksShown(bytes_);
    text_.clear();
    bytes_ = 0;
}
