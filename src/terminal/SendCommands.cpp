#include "SendCommands.h"

#include "../platform/Application.h"
#include "../platform/CodePage936.h"
#include "../platform/TcpClient.h"
#include "../platform/TcpErrors.h"
#include "../platform/Timer.h"
#include "../wire/Frames.h"
#include "../wire/Hex.h"
#include "ConnectionControl.h"
#include "ReceiveHistory.h"
#include "ReceivePoll.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QWidget>

bool SendCommands::maySend() const
{
    return f_.IdTCPClient1->isConnected() && connection_.openForSending() &&
           !Application::terminated();
}

bool SendCommands::writeIgnoringFailure(const QByteArray &bytes)
{
    try {
        f_.IdTCPClient1->write(bytes);
        return true;
    } catch (const TcpError &) {
        // A failed send is dropped; the text stays in the pane for another try.
        return false;
    }
}

bool SendCommands::sendBytes(const QByteArray &bytes, const QString &origin)
{
    if (bytes.isEmpty() || !maySend())
        return false;
    if (!writeIgnoringFailure(bytes))
        return false;
    if (f_.history)
        f_.history->sent(bytes, origin);
    return true;
}

void SendCommands::sendPane()
{
    if (!maySend())
        return;
    QString text = f_.RichEdit2->text();
    if (text.isEmpty())
        return;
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
    f_.Timer1->setEnabled(false);
    connection_.disconnectOnRequest(QStringLiteral("关闭程序"));
    f_.Form1->close();
}
