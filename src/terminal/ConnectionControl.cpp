#include "ConnectionControl.h"

#include "../platform/Application.h"
#include "../platform/CodePage936.h"
#include "../platform/StrToInt.h"
#include "../platform/TcpClient.h"
#include "../platform/TcpErrors.h"
#include "../platform/Timer.h"
#include "../wire/Frames.h"
#include "LinkColours.h"
#include "LinkNotice.h"
#include "ReceiveHistory.h"
#include "ReconnectBackoff.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopedValueRollback>

namespace {

const QString kNotConnected = QStringLiteral("未连接中心");
const QString kConnecting = QStringLiteral("正在连接");
const QString kFound = QStringLiteral("已找到中心");
const QString kLoggedIn = QStringLiteral("已连接中心");

// A device number code page 936 cannot hold exactly would log in as a number
// nobody typed: it gets no login, like one of the wrong length.
std::optional<QByteArray> loginFor(const QString &deviceNumber)
{
    const std::optional<QByteArray> bytes = CodePage936::fromTextExactly(deviceNumber);
    if (!bytes)
        return std::nullopt;
    return Frames::loginFrame(*bytes);
}

} // namespace

void ConnectionControl::connectCommand()
{
    // Nothing new starts once the window has begun to close, also after the
    // old link's delivery, which can run for a while.
    if (Application::terminated())
        return;
    TcpClient &client = *f_.IdTCPClient1;
    const QScopedValueRollback<int> running(connectsRunning_, connectsRunning_ + 1);
    const quint64 wordAtStart = operatorWords_;
    try {
        if (client.isConnected()) {
            try {
                disconnectOnRequest(QStringLiteral("连接中心"));
            } catch (const TcpError &) {
            }
            // The old link's delivery can take a while, and the operator may
            // have disconnected meanwhile: that word is final, nothing connects.
            if (Application::terminated() || (operatorWords_ != wordAtStart && disconnectWanted_))
                return;
        }

        client.setHost(f_.Edit1->text());
        const std::optional<int> port = StrToInt(f_.Edit2->text());
        if (!port)
            throw TcpError(TcpFailure::BadPort, "Port is not a number.");
        client.setPort(*port);
        client.connectToCenter();
        // The login follows at once: the link's life is measured from here.
        f_.reconnectBackoff->linkUp();
        f_.reconnectBackoff->cancelWait();
        f_.Timer2->setEnabled(false); // connected: nothing left to retry

        setStatus(kFound);
        f_.Timer1->setEnabled(true);
        const std::optional<QByteArray> login = loginFor(f_.Edit3->text());
        if (!login) {
            if (f_.history)
                f_.history->loginSkipped();
            if (f_.notice)
                f_.notice->loginSkipped(LinkNotice::loginRefusal(f_.Edit3->text()));
            return;
        }
        client.write(*login);
        if (f_.history)
            f_.history->sent(*login, QStringLiteral("登录"));
        setStatus(kLoggedIn);
        setColour(clSkyBlue());
        if (f_.notice)
            f_.notice->loggedIn();
        return;
    } catch (const TcpAborted &) {
        // Ended by a disconnect made while it waited; that one has set the state.
        return;
    } catch (const TcpClosedByPeer &) {
        // The link died under the login; the disconnected event has shown it
        // and, when asked to, connected again.
        return;
    } catch (const TcpError &e) {
        const QString reason = LinkNotice::reasonOf(e, f_.Edit1->text(), f_.Edit2->text());
        if (f_.history)
            f_.history->connectFailed(reason);
        if (f_.notice)
            f_.notice->connectFailed(reason, LinkNotice::briefReasonOf(e));
    }

    setStatus(kNotConnected);
    f_.Timer1->setEnabled(false);
    setColour(clSilver());
    if (f_.dxchk->isChecked())
        f_.Timer2->setEnabled(true);
    if (f_.notice)
        f_.notice->waitChanged();

    if (client.isConnected()) {
        setStatus(kFound);
        f_.Timer1->setEnabled(true);
        setColour(clSkyBlue());
    }
}

void ConnectionControl::connectClicked()
{
    ++operatorWords_;
    disconnectWanted_ = false;
    f_.reconnectBackoff->reset();
    connectCommand();
}

void ConnectionControl::disconnectCommand()
{
    ++operatorWords_;
    disconnectWanted_ = true;
    try {
        f_.Timer1->setEnabled(false);
        f_.Timer2->setEnabled(false);
        f_.reconnectBackoff->reset();
        disconnectOnRequest();
        setStatus(kNotConnected);
        if (f_.notice && !f_.IdTCPClient1->isConnected())
            f_.notice->disconnected();
    } catch (const TcpError &) {
    }
}

void ConnectionControl::disconnectOnRequest(const QString &by)
{
    const QScopedValueRollback<bool> requested(disconnectRequested_, true);
    if (f_.history)
        f_.history->closeRequested(by);
    f_.IdTCPClient1->disconnectFromCenter();
}

void ConnectionControl::connectedEvent()
{
    setStatus(kConnecting);
}

void ConnectionControl::disconnectedEvent()
{
    try {
        f_.Timer1->setEnabled(false);
        showLinkDown();
        if (f_.notice && !disconnectRequested_)
            f_.notice->linkDropped();
        if (!disconnectRequested_ && f_.dxchk->isChecked())
            reconnectAfterDrop();
    } catch (const TcpError &) {
    }
}

void ConnectionControl::reconnectAfterDrop()
{
    const int wait = f_.reconnectBackoff->waitAfterDrop(f_.Timer2->interval());
    if (wait == 0)
        connectCommand();
    else
        f_.reconnectBackoff->startWait(wait); // its end runs the retry tick
    if (f_.notice)
        f_.notice->waitChanged();
}

void ConnectionControl::retryTick()
{
    // Run when a reconnect's wait ends: the box says whether it still should.
    if (!f_.dxchk->isChecked()) {
        autoReconnectUnticked();
        return;
    }
    if (f_.IdTCPClient1->isConnected())
        return;
    f_.Timer2->setEnabled(false);
    connectCommand();
}

void ConnectionControl::autoReconnectUnticked()
{
    f_.Timer2->setEnabled(false);
    f_.reconnectBackoff->cancelWait();
    if (f_.notice)
        f_.notice->waitChanged();
}

void ConnectionControl::showLinkDown()
{
    setStatus(kNotConnected);
    setColour(clSilver());
}

void ConnectionControl::setStatus(const QString &text)
{
    f_.StaticText1->setText(text);
}

void ConnectionControl::setColour(const QColor &colour)
{
    QPalette palette = f_.GroupBox1->palette();
    palette.setColor(QPalette::Window, colour);
    f_.GroupBox1->setPalette(palette);
}
