#pragma once

#include "ui_TForm1.h"

#include <QWidget>
#include <memory>

class ConnectionControl;
class ReceiveHistory;
class ReceivePaneMenu;
class ReceivePoll;
class ReconnectBackoff;
class SaveReceivedCommand;
class SendCommands;
class TcpClient;
class Timer;

// The terminal's one window. Its controls keep the names they were designed
// with; each handler is named after its control and event and hands the work
// to the class whose job it is.
class TForm1 : public QWidget, public Ui::TForm1
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    TcpClient *IdTCPClient1 = nullptr;
    Timer *Timer1 = nullptr;                      // receive poll, 10 ms
    Timer *Timer2 = nullptr;                      // reconnect retry, 20000 ms
    ReconnectBackoff *reconnectBackoff = nullptr; // paces reconnects after short-lived links

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void IdTCPClient1Connected();
    void IdTCPClient1Disconnected();
    void Timer1Timer();
    void Timer2Timer();
    void xschkClick();
    void dxchkClick();

    // The session's record behind the receive pane, and saving it.
    ReceiveHistory &receiveHistory() { return *history_; }
    SaveReceivedCommand &saveReceived() { return *saveReceived_; }
    ReceivePaneMenu &receiveMenu() { return *receiveMenu_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createComponents();
    void wireHandlers();

    std::unique_ptr<ReceiveHistory> history_; // outlives the save under way
    std::unique_ptr<SaveReceivedCommand> saveReceived_;
    std::unique_ptr<ReceivePaneMenu> receiveMenu_;
    std::unique_ptr<ConnectionControl> connection_;
    std::unique_ptr<ReceivePoll> receive_;
    std::unique_ptr<SendCommands> send_;
    bool closeWhenDelivered_ = false; // a close came while a closed link still delivered
};
