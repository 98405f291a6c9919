/*
 * Writes each event and chunk to the session record with its time and connection number, and keeps
 * the pane within the display limit. Received bytes take two steps: chunkTaken() records them on
 * arrival, and chunksShown() counts them once the pane has them, then trims. paneChars_ holds the
 * pane's length at the last count, so each path that changes the pane's text has to bring it up to
 * date. linkUp_ tells the end of a real link from a disconnect without one.
 */
#include "ReceiveHistory.h"

#include "../platform/TcpClient.h"
#include "../widgets/ReceivePane.h"
#include "../widgets/TrimNotice.h"

#include <QDateTime>

ReceiveHistory::ReceiveHistory(ReceivePane *pane, TcpClient *client, QObject *parent)
    : QObject(parent), pane_(pane), client_(client), notice_(new TrimNotice(pane)),
      clock_([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    connect(client, &TcpClient::connected, this, [this, client] {
        // Raised before the entry is written, so the Connected entry already bears the new link's
        // number; entries before the first link bear 0.
        ++connection_;
        linkUp_ = true;
        // What the operator gave, then both ends as the socket had them.
        record(RecordEntry::Kind::Connected,
               QStringLiteral("%1:%2\n%3 %4")
                   .arg(client->host())
                   .arg(client->port())
                   .arg(client->peerEndpoint(), client->localEndpoint())
                   .toUtf8());
    });
    connect(&record_, &SessionRecord::spillFailed, this, &ReceiveHistory::spillFailed);
    // The limit counts what the pane holds, whatever changed it.
    connect(pane, &ReceivePane::edited, this, &ReceiveHistory::paneChanged);
}

void ReceiveHistory::setDisplayLimit(qint64 bytes)
{
    limit_.setLimit(bytes);
    trim();
}

void ReceiveHistory::chunkTaken(const QByteArray &chunk, bool asHex)
{
    record(asHex ? RecordEntry::Kind::Hex : RecordEntry::Kind::Text, chunk);
}

// Call it after the pane has the text: the characters are taken as the growth since the last
// count, and credited with these bytes. Zero bytes is valid and just counts text that stands for
// none.
void ReceiveHistory::chunksShown(qint64 bytes)
{
    const qint64 chars = paneChars();
    limit_.shown(chars - paneChars_, bytes);
    paneChars_ = chars;
    trim();
}

void ReceiveHistory::chunksNotShown(qint64 bytes)
{
    limit_.notShown(bytes);
    notice_->setHiddenBytes(limit_.hiddenBytes());
}

void ReceiveHistory::paneChanged(int position, int removed, int added)
{
    limit_.edited(position, removed, added);
    // The counts agree again where the pane showed text that was not counted
    // yet (an edit before the history saw an append): the difference shows
    // no bytes.
    const qint64 chars = paneChars();
    const qint64 off = chars - limit_.shownChars();
    if (off > 0)
        limit_.edited(limit_.shownChars(), 0, off);
    else if (off < 0)
        limit_.edited(chars, -off, 0);
    paneChars_ = chars;
}

qint64 ReceiveHistory::paneChars() const
{
    return pane_->characterCount();
}

// Records LinkDropped with how the peer ended it, or with empty bytes when that is neither closed
// nor reset. linkUp_ is cleared here, so a second disconnect without a new link is recorded as
// LinkEnded.
void ReceiveHistory::linkDropped()
{
    // The disconnected event also comes when no link was up: the pane's
    // stream ends all the same, but no link did.
    if (linkUp_) {
        QByteArray how;
        switch (client_->lastPeerEnd()) {
        case ReceiveQueueHandle::PeerEnd::Closed:
            how = "closed";
            break;
        case ReceiveQueueHandle::PeerEnd::Reset:
            how = "reset";
            break;
        default:
            break;
        }
        record(RecordEntry::Kind::LinkDropped, how);
    } else {
        record(RecordEntry::Kind::LinkEnded, {});
    }
    // Counts any mark the pane was given as the stream ended, which shows no new byte.
    chunksShown(0);
    linkUp_ = false;
}

void ReceiveHistory::sent(const QByteArray &bytes, const QString &origin)
{
    record(RecordEntry::Kind::Sent, bytes, origin);
    emit sentRecorded(bytes.size(), origin);
}

void ReceiveHistory::loginSkipped()
{
    record(RecordEntry::Kind::LoginSkipped, {});
}

void ReceiveHistory::connectFailed(const QString &reason)
{
    record(RecordEntry::Kind::ConnectFailed, reason.toUtf8());
}

void ReceiveHistory::notSent(const QString &origin, const QString &reason)
{
    // The first line feed parts the origin from the reason.
    record(RecordEntry::Kind::NotSent, (origin + QLatin1Char('\n') + reason).toUtf8());
}

// Without a link there is nothing to close, so the request leaves no entry.
void ReceiveHistory::closeRequested(const QString &by)
{
    if (linkUp_)
        record(RecordEntry::Kind::Disconnect, by.toUtf8());
}

void ReceiveHistory::heldByteShownAsHex()
{
    add(RecordEntry::Kind::HeldShownAsHex, {});
}

// Expects the pane to be empty already, since the count is set to 0 without asking it.
void ReceiveHistory::paneCleared()
{
    limit_.cleared();
    paneChars_ = 0;
    notice_->setHiddenBytes(0);
}

void ReceiveHistory::record(RecordEntry::Kind kind, const QByteArray &bytes,
                            const QString &origin)
{
    RecordEntry entry;
    entry.kind = kind;
    entry.msecsSinceEpoch = clock_();
    entry.connection = connection_;
    entry.bytes = bytes;
    entry.origin = origin;
    record_.append(entry);
}

void ReceiveHistory::add(RecordEntry::Kind kind, const QByteArray &bytes)
{
    record(kind, bytes);
    chunksShown(bytes.size());
}

void ReceiveHistory::trim()
{
    const qint64 chars = limit_.charsToTrim();
    if (chars <= 0)
        return;
    // The pane takes an int, so a larger excess is capped. What the pane reports as removed is
    // what gets counted, not what was asked for.
    const int removed = pane_->trimFront(static_cast<int>(std::min<qint64>(chars, INT_MAX)));
    limit_.trimmed(removed);
    paneChars_ = paneChars();
    notice_->setHiddenBytes(limit_.hiddenBytes());
}
