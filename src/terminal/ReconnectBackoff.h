#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Paces auto-reconnect, so that a center that drops every link soon after its
// login is not answered by a storm of logins. The first reconnect after a drop
// is made at once. When a link dies within the short-lived limit of its login,
// the next reconnect waits: the first wait, then twice as long each time, up
// to the retry period. A link that lived longer brings it back to at once.
class ReconnectBackoff : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFirstWaitMs = 1000;
    static constexpr int kShortLivedMs = 2000;

    explicit ReconnectBackoff(QObject *parent = nullptr);

    void setFirstWait(int ms) { firstWaitMs_ = ms; }
    void setShortLived(int ms) { shortLivedMs_ = ms; }

    // The link is up and logged in: its life is measured from now.
    void linkUp();

    // The wait before answering the drop of the link, in ms (0: at once), at
    // most capMs; the wait after the next drop is worked out here as well.
    int waitAfterDrop(int capMs);

    // Waits ms, then emits due().
    void startWait(int ms);
    void cancelWait();
    bool waiting() const { return wait_.isActive(); }
    int remainingMs() const { return wait_.remainingTime(); }

    // The operator starts over: the next drop is answered at once.
    void reset();

signals:
    void due();

private:
    QElapsedTimer up_;
    QTimer wait_;
    int nextWaitMs_ = 0;
    int firstWaitMs_ = kFirstWaitMs;
    int shortLivedMs_ = kShortLivedMs;
};
