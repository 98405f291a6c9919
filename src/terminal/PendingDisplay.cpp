/*
 * Gathers received text and hex bytes and hands them to the pane as one append per queued flush.
 * Hex bytes wait unconverted until text has to follow them or a flush shows them.
 */
#include "PendingDisplay.h"

#include "../widgets/ReceivePane.h"
#include "../wire/Hex.h"
#include "ReceiveHistory.h"

PendingDisplay::PendingDisplay(ReceivePane *pane, ReceiveHistory &history, QObject *parent)
    : QObject(parent), pane_(pane), history_(history)
{
}

void PendingDisplay::append(const QString &text, qint64 bytes)
{
    // Hex bytes already waiting arrived first, so they must join text_ before the new text.
    convertHex();
    text_ += text;
    bytes_ += bytes;
    post();
}

void PendingDisplay::appendHex(const QByteArray &chunk)
{
    hex_ += chunk;
    bytes_ += chunk.size();
    post();
}

void PendingDisplay::post()
{
    if (!posted_) {
        posted_ = true;
        QMetaObject::invokeMethod(this, &PendingDisplay::flush, Qt::QueuedConnection);
    }
}

void PendingDisplay::convertHex()
{
    if (hex_.isEmpty())
        return;
    text_ += QString::fromLatin1(BytesToHex(hex_));
    hex_.clear();
}

void PendingDisplay::flush()
{
    // Reset before the early return, or post() would never queue another flush.
    posted_ = false;
    if (isEmpty())
        return;
    convertHex();
    pane_->appendText(text_);
    history_.chunksShown(bytes_);
    text_.clear();
    bytes_ = 0;
}
