#pragma once

#include "FormElements.h"

#include <QColor>
#include <QString>

// Keeps the terminal's one link to the center: connect and log in, show the
// state of the link, disconnect, and connect again after a drop the operator
// did not ask for.
class ConnectionControl
{
public:
    explicit ConnectionControl(const FormElements &form) : f_(form) {}

    // Run by the button, the retry and the answer to a drop.
    void connectCommand();
    // "连接中心": the operator starts over, so the next drop is answered at once.
    void connectClicked();
    void disconnectCommand(); // "断开连接"
    void connectedEvent();
    void disconnectedEvent();
    void retryTick();
    // "断线自动连接" unticked: a reconnect still waiting is not made.
    void autoReconnectUnticked();

    // A disconnect the operator asked for: never answered by auto-reconnect.
    void disconnectOnRequest();

    // Auto-reconnect after a drop: at once, or after the back-off's wait.
    void reconnectAfterDrop();

    void showLinkDown();

    // False from the start of a connect command until it has written the
    // login (or ended): nothing else may reach the center before the login.
    bool openForSending() const { return connectsRunning_ == 0; }

private:
    void setStatus(const QString &text);
    void setColour(const QColor &colour);

    FormElements f_;
    bool disconnectRequested_ = false; // while a disconnect the operator asked for runs
    int connectsRunning_ = 0;          // connect commands under way, nested ones included
    quint64 operatorWords_ = 0;        // clicks of "连接中心" and "断开连接" so far
    bool disconnectWanted_ = false;    // the latest of them was "断开连接"
};
