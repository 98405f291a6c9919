#include "ReceiveHistory.h"

#include "../platform/TcpClient.h"
#include "../widgets/ReceivePane.h"
#include "../widgets/TrimNotice.h"

#include <QDateTime>
#include <QTextDocument>

ReceiveHistory::ReceiveHistory(ReceivePane *pane, TcpClient *client, QObject *parent)
    : QObject(parent), pane_(pane), notice_(new TrimNotice(pane)),
      clock_([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    connect(client, &TcpClient::connected, this, [this] { ++connection_; });
    connect(&record_, &SessionRecord::spillFailed, this, &ReceiveHistory::spillFailed);
    // The limit counts what the pane holds, whatever changed it.
    connect(pane, &ReceivePane::edited, this, [this](int position, int removed, int added) {
        paneChanged(position, removed, added, false);
    });
    connect(pane, &ReceivePane::recut, this, [this](int position, int removed, int added) {
        paneChanged(position, removed, added, true);
    });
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

void ReceiveHistory::chunksShown(qint64 bytes)
{
    const qint64 chars = paneChars();
    limit_.shown(chars - paneChars_, bytes);
    paneChars_ = chars;
    trim();
}

void ReceiveHistory::paneChanged(int position, int removed, int added, bool sameText)
{
    if (sameText)
        limit_.reshaped(position, removed, added);
    else
        limit_.edited(position, removed, added);
    // The counts agree again where the document reported a change larger than
    // it was (one that reaches its final paragraph mark), or where the pane
    // showed text that was not counted yet: the difference shows no bytes.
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
    return pane_->document()->characterCount() - 1;
}

void ReceiveHistory::linkDropped()
{
    add(RecordEntry::Kind::LinkDropped, {});
}

void ReceiveHistory::heldByteShownAsHex()
{
    add(RecordEntry::Kind::HeldShownAsHex, {});
}

void ReceiveHistory::paneCleared()
{
    limit_.cleared();
    paneChars_ = 0;
    notice_->setHiddenBytes(0);
}

void ReceiveHistory::record(RecordEntry::Kind kind, const QByteArray &bytes)
{
    RecordEntry entry;
    entry.kind = kind;
    entry.msecsSinceEpoch = clock_();
    entry.connection = connection_;
    entry.bytes = bytes;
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
    const int removed = pane_->trimFront(static_cast<int>(std::min<qint64>(chars, INT_MAX)));
    limit_.trimmed(removed);
    paneChars_ = paneChars();
    notice_->setHiddenBytes(limit_.hiddenBytes());
}
