#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

// Sends a file's bytes as they are through the window's send path, in writes
// of a chosen size at a chosen pace, so that a center with a small buffer can
// follow. Progress counts what the link has taken: a center that stops
// reading holds the writes back (no more than a few are queued) and stalls
// the progress, which is said. A link that ends ends the send.
class FileSender : public QObject
{
    Q_OBJECT
public:
    struct Port
    {
        // False when nothing went out (recorded by the send path as a send or not).
        std::function<bool(const QByteArray &bytes, const QString &origin)> send;
        // Bytes written to the link that it has not taken yet.
        std::function<qint64()> queued;
    };
    enum class Outcome { Done, Cancelled, Failed };
    // Said once the link has taken nothing this long.
    static constexpr int kStallMs = 1000;

    explicit FileSender(Port port, QObject *parent = nullptr);

    // False, with the reason, when the file cannot be read or a send runs.
    bool start(const QString &fileName, int writeBytes, int intervalMs, QString *error);
    void cancel();
    // The link ended: the send with it.
    void linkEnded();

    bool running() const { return timer_.isActive(); }
    qint64 taken() const;  // by the link
    qint64 total() const { return total_; }
    QString origin() const { return origin_; }

signals:
    void progress(qint64 taken, qint64 total);
    // The link has taken nothing for stalledMs (0: it takes again).
    void stalled(qint64 stalledMs);
    void finished(FileSender::Outcome outcome, const QString &why);

private:
    void tick();
    void end(Outcome outcome, const QString &why);

    Port port_;
    QTimer timer_;
    QFile file_;
    QString origin_;
    qint64 total_ = 0;
    qint64 written_ = 0;
    int writeBytes_ = 1024;
    qint64 lastTaken_ = -1;
    QElapsedTimer sinceTaken_;
    bool saidStalled_ = false;
};
