/*
 * Carries out the operator's commands: sending the pane's text or one of two fixed replies,
 * clearing the panes and closing the program. The pane and both replies go through sendBytes,
 * which asks whyNotSent, writes to the client and records what was written in the history. A
 * refused or failed send goes to tellNotSent with its reason instead.
 */
#include "SendCommands.h"

#include "../platform/Application.h"
#include "../platform/CodePage936.h"
#include "../platform/TcpClient.h"
#include "../platform/TcpErrors.h"
#include "../platform/Timer.h"
#include "../wire/Frames.h"
#include "../wire/Hex.h"
#include "ConnectionControl.h"
#include "LinkNotice.h"
#include "ReceiveHistory.h"
#include "ReceivePoll.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QWidget>

// Why a send cannot be made now; empty when it can.
QString SendCommands::whyNotSent() const
{
    // The first obstacle found is the one reported: a closing program is named before a missing
    // link, and a login frame still to be sent comes last.
    if (Application::terminated())
        return QStringLiteral("程序正在关闭");
    if (!f_.IdTCPClient1->isConnected())
        return QStringLiteral("未连接中心");
    if (!connection_.openForSending())
        return QStringLiteral("正在连接，登录帧还未发出");
    return {};
}

void SendCommands::tellNotSent(const QString &origin, const QString &reason)
{
    // history and notice are each optional, so the reason goes to whichever is set.
    if (f_.history)
        f_.history->notSent(origin, reason);
    if (f_.notice)
        f_.notice->notSent(origin, reason);
}

bool SendCommands::writeIgnoringFailure(const QByteArray &bytes, QString *why)
{
    // why is written only on failure, and only TcpError is caught; any other exception reaches the
    // caller.
    try {
        f_.IdTCPClient1->write(bytes);
        return true;
    } catch (const TcpError &) {
        // A failed send is dropped; the text stays in the pane for another try.
        *why = f_.IdTCPClient1->isConnected() ? QStringLiteral("写入失败")
                                              : QStringLiteral("连接已断开");
        return false;
    }
}

bool SendCommands::sendBytes(const QByteArray &bytes, const QString &origin)
{
    // Empty input returns false without a report, unlike a refusal or a failed write.
    if (bytes.isEmpty())
        return false;
    QString why = whyNotSent();
    // A reason already found skips the write, and a failed write fills why, so tellNotSent has a
    // reason either way.
    if (why.isEmpty() && writeIgnoringFailure(bytes, &why)) {
        if (f_.history)
            f_.history->sent(bytes, origin);
        return true;
    }
    tellNotSent(origin, why);
    return false;
}

void SendCommands::sendPane()
{
    // Asked before the pane is read, so a missing link is reported even when the pane is empty.
    if (const QString why = whyNotSent(); !why.isEmpty()) {
        tellNotSent(QStringLiteral("发送数据"), why);
        return;
    }
    QString text = f_.RichEdit2->text();
    if (text.isEmpty())
        return;
    // Line ends become CR LF before encoding: A, newline, B leaves as four bytes, not three, when
    // hex is off.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    QByteArray bytes = CodePage936::fromText(text);
    if (f_.fschk->isChecked())
        bytes = HexToBytes(bytes);
    sendBytes(bytes, QStringLiteral("发送数据"));
}

void SendCommands::replyUpdateSucceeded()
{
    sendBytes(Frames::updateSucceeded(), QStringLiteral("应答更新成功"));
}

void SendCommands::replyUpdateFailed()
{
    sendBytes(Frames::updateFailed(), QStringLiteral("应答更新失败"));
}

void SendCommands::clearReceivePane()
{
    receive_.clearPane();
}

void SendCommands::clearSendPane()
{
    f_.RichEdit2->clear();
}

void SendCommands::closeProgram()
{
    // The timer is stopped first so that it cannot fire while the link is taken down and the form
    // closes.
    f_.Timer1->setEnabled(false);
    connection_.disconnectOnRequest(QStringLiteral("关闭程序"));
    f_.Form1->close();
}
