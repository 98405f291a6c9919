/*
 * Collects what is to be shown and passes it to the pane in one append from a queued flush(). New
 * input gathers in text_ and hex_, with bytes_ counting the received bytes behind both. While
 * held, flush() and endStream() move that input into held_ as parts instead, and dropOverLimit()
 * lets the oldest go. setHeld(false) replays the parts in order, then flushes the newer rest.
 */
#include "PendingDisplay.h"

#include "../widgets/ReceivePane.h"
#include "../wire/Hex.h"
#include "ReceiveHistory.h"

PendingDisplay::PendingDisplay(ReceivePane *pane, ReceiveHistory &history, QObject *parent)
    : QObject(parent), pane_(pane), history_(history)
{
}

// Waiting hex is older than this text but is shown after text_, so it must be turned into text
// first to keep the order received.
void PendingDisplay::append(const QString &text, qint64 bytes)
{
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

void PendingDisplay::appendMark(const QString &text)
{
    if (holding_) {
        append(text, 0);
        return;
    }
    flush();
    pane_->appendText(text);
}

void PendingDisplay::endStream()
{
    if (holding_) {
        hold({text_, hex_, bytes_, true});
        text_.clear();
        hex_.clear();
        bytes_ = 0;
        return;
    }
    flush();
    pane_->endStream();
}

void PendingDisplay::post()
{
    // One queued flush serves everything that arrives before it runs.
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
    posted_ = false;
    if (holding_) {
        if (bytes_ >= kPartBytes) {
            hold({text_, hex_, bytes_, false});
            text_.clear();
            hex_.clear();
            bytes_ = 0;
        }
        return;
    }
    if (isEmpty())
        return;
    convertHex();
    pane_->appendText(text_);
    history_.chunksShown(bytes_);
    text_.clear();
    bytes_ = 0;
}

void PendingDisplay::hold(Part part)
{
    heldBytes_ += part.bytes;
    held_.push_back(std::move(part));
    dropOverLimit();
}

// The pane would show no more than its limit of it once the hold ends.
void PendingDisplay::dropOverLimit()
{
    const qint64 limit = history_.displayLimit();
    if (limit <= 0)
        return;
    // The front goes only if the rest still fills the limit. With a limit of 100 and parts of 60,
    // 50 and 60, the first goes (110 left) and the second stays, since 60 alone would be too
    // little.
    while (held_.size() > 1 && heldBytes_ - held_.front().bytes >= limit) {
        const Part &front = held_.front();
        heldBytes_ -= front.bytes;
        history_.chunksNotShown(front.bytes);
        // The dropped text is lost to the pane, but the stream's end must still reach it.
        if (front.endsStream)
            pane_->endStream();
        held_.pop_front();
    }
}

void PendingDisplay::setHeld(bool held)
{
    if (held == holding_)
        return;
    if (held) {
        // Must come before holding_ is set, or the waiting text would be kept back instead of
        // shown.
        flush();
        holding_ = true;
        return;
    }
    holding_ = false;
    // In order, the stream's ends where they came; the text between them as one append.
    while (!held_.empty()) {
        QString text;
        qint64 bytes = 0;
        bool ends = false;
        while (!held_.empty() && !ends) {
            Part &part = held_.front();
            text += part.text;
            if (!part.hex.isEmpty())
                text += QString::fromLatin1(BytesToHex(part.hex));
            bytes += part.bytes;
            ends = part.endsStream;
            held_.pop_front();
        }
        if (!text.isEmpty() || bytes > 0) {
            pane_->appendText(text);
            history_.chunksShown(bytes);
        }
        if (ends)
            pane_->endStream();
    }
    heldBytes_ = 0;
    flush();
}

// posted_ stays as it is: a flush already queued still comes, resets it and finds nothing to show.
void PendingDisplay::clear()
{
    held_.clear();
    heldBytes_ = 0;
    text_.clear();
    hex_.clear();
    bytes_ = 0;
}
