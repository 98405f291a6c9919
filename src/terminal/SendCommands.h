#pragma once

#include "FormElements.h"

#include <QByteArray>
#include <QString>

class ConnectionControl;
class ReceivePoll;

// The operator's commands besides connect and disconnect.
class SendCommands
{
public:
    SendCommands(const FormElements &form, ConnectionControl &connection, ReceivePoll &receive)
        : f_(form), connection_(connection), receive_(receive)
    {
    }

    void sendPane();             // "发送数据"
    void replyUpdateSucceeded(); // " 应答更新成功 "
    void replyUpdateFailed();    // " 应答更新失败 "
    void clearReceivePane();     // "清除接收"
    void clearSendPane();        // "清除发送"
    void closeProgram();         // "关闭程序"

    // The one way bytes leave on the operator's behalf: the pane, the replies
    // and every sending tool come through here, so the link's state, the
    // queued-send rules and the record apply alike. origin names the sender
    // ("发送数据", "应答更新成功", a library entry's name, ...). False when
    // nothing was written: no link, the program ending, or a failed write.
    bool sendBytes(const QByteArray &bytes, const QString &origin);

private:
    QString whyNotSent() const;
    void tellNotSent(const QString &origin, const QString &reason);
    bool writeIgnoringFailure(const QByteArray &bytes, QString *why);

    FormElements f_;
    ConnectionControl &connection_;
    ReceivePoll &receive_;
};
