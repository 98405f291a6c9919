#pragma once

#include "FormElements.h"

#include <QByteArray>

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

private:
    bool maySend() const;
    void writeIgnoringFailure(const QByteArray &bytes);

    FormElements f_;
    ConnectionControl &connection_;
    ReceivePoll &receive_;
};
