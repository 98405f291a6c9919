#pragma once

#include "../record/DisplayLimit.h"
#include "../record/SessionRecord.h"

#include <QObject>
#include <functional>

class ReceivePane;
class TcpClient;
class TrimNotice;

// Everything the receive pane was given, kept in the session's record, and
// the pane held to the most recent part of it: when more than the display
// limit has been shown, the oldest paragraphs leave the pane and a bar above
// the text says how much is no longer shown. The record also keeps what the
// terminal wrote and the link's events, for the session's view.
class ReceiveHistory : public QObject
{
    Q_OBJECT
public:
    ReceiveHistory(ReceivePane *pane, TcpClient *client, QObject *parent = nullptr);

    SessionRecord &record() { return record_; }
    const SessionRecord &record() const { return record_; }

    qint64 displayLimit() const { return limit_.limit(); }
    void setDisplayLimit(qint64 bytes); // DisplayLimit::kUnlimited: no limit
    qint64 hiddenBytes() const { return limit_.hiddenBytes(); }
    const DisplayLimit &displayCount() const { return limit_; }
    void setTrimStep(qint64 divisor) { limit_.setTrimStep(divisor); }

    // Arrival times come from here (milliseconds since the epoch).
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

    // A chunk taken from the link, recorded as it arrives; the pane shows it
    // a moment later (chunksShown).
    void chunkTaken(const QByteArray &chunk, bool asHex);
    // The pane now shows chunks of that many received bytes more.
    void chunksShown(qint64 bytes);
    // Chunks of that many bytes will never be shown (a pause held more than the limit).
    void chunksNotShown(qint64 bytes);
    // What the poll did, each right after the pane showed it.
    void linkDropped();
    void heldByteShownAsHex();
    void paneCleared();

    // Bytes the terminal wrote to the center, and what sent them.
    void sent(const QByteArray &bytes, const QString &origin);
    // The link's events besides its making (recorded by itself) and its end.
    void loginSkipped();
    void connectFailed(const QString &reason);
    void closeRequested(const QString &by);
    // A send that was not made: what asked for it and why not.
    void notSent(const QString &origin, const QString &reason);

signals:
    // Bytes the terminal wrote were recorded.
    void sentRecorded(qint64 bytes, const QString &origin);
    // The disk under the record's temporary file is full (or failing).
    void spillFailed(const QString &reason);

private:
    void record(RecordEntry::Kind kind, const QByteArray &bytes, const QString &origin = {});
    void add(RecordEntry::Kind kind, const QByteArray &bytes);
    void trim();
    void paneChanged(int position, int removed, int added);
    qint64 paneChars() const;

    ReceivePane *pane_;
    TcpClient *client_;
    TrimNotice *notice_;
    SessionRecord record_;
    DisplayLimit limit_;
    std::function<qint64()> clock_;
    int connection_ = 0;
    bool linkUp_ = false;  // a link was made and has not ended yet
    qint64 paneChars_ = 0; // the pane's characters when last counted here
};
