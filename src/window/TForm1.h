#pragma once

#include "ui_TForm1.h"

#include <QWidget>
#include <memory>

class AutoLogControl;
class ConnectionControl;
class FootBar;
class LinkNotice;
class ProtocolControl;
class RecentCenters;
class SessionFigures;
class SessionNotice;
class SessionView;
class ReceiveHistory;
class ReceivePaneMenu;
class ReceivePause;
class ReceivePoll;
class ReconnectBackoff;
class SaveReceivedCommand;
class ExportDissectorCommand;
class SendCommands;
class SendFileWindow;
class FileSender;
class ScenarioRunner;
class SendTools;
class SendToolsMenu;
class QAction;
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
    // "导出 Wireshark 解析器…" in the receive pane's menu; null where scenario files are not read.
    ExportDissectorCommand *exportDissector() const { return exportDissector_; }

    // The sending tools (library, sequences, periodic send, auto-reply) and
    // where the operator reaches them.
    SendTools &sendTools() { return *sendTools_; }
    SendToolsMenu &sendToolsMenu() { return *sendToolsMenu_; }
    // "运行场景": the scenario file run as this terminal.
    ScenarioRunner &scenarioRunner() { return *scenario_; }
    // For a bar of the window: the tools' windows, then F1–F12.
    QList<QAction *> sendToolActions() const;
    // The bar below the designed bands, and the session's view it opens.
    FootBar *FootBar1 = nullptr;
    SessionFigures &sessionFigures() { return *figures_; }
    SessionView *openSessionView(); // shows the view, made the first time
    SessionView *sessionView() const { return sessionView_; }
    ProtocolControl *protocol() const { return protocol_; }
    // The centers connected to lately, which the address field offers.
    RecentCenters &recentCenters() { return *recentCenters_; }
    // "自动记录…": the session written to files as it goes.
    AutoLogControl &autoLog() { return *autoLog_; }
    // The session's words in the foot bar: the log, a pause, what never left.
    SessionNotice &sessionNotice() { return *sessionNotice_; }
    // "发送文件…" in the send pane's menu: a file's bytes at a chosen pace.
    SendFileWindow *openSendFile(); // made the first time
    FileSender &fileSender() { return *fileSender_; }
    // "暂停显示": the receive pane holds still while everything else goes on.
    ReceivePause &receivePause() { return *pause_; }
    // Bytes sent on the operator's behalf by any tool: the one sending path.
    bool sendBytes(const QByteArray &bytes, const QString &origin);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createComponents();
    void wireHandlers();
    void createSendTools();
    void createSessionCommands();

    std::unique_ptr<ReceiveHistory> history_; // outlives the save under way
    std::unique_ptr<SaveReceivedCommand> saveReceived_;
    std::unique_ptr<ReceivePaneMenu> receiveMenu_;
    std::unique_ptr<ConnectionControl> connection_;
    std::unique_ptr<ReceivePoll> receive_;
    std::unique_ptr<SendCommands> send_;
    std::unique_ptr<SendTools> sendTools_;
    SendToolsMenu *sendToolsMenu_ = nullptr; // owned by the window
    ScenarioRunner *scenario_ = nullptr;     // owned by the window
    SessionFigures *figures_ = nullptr;
    LinkNotice *linkNotice_ = nullptr; // its words go to the foot bar
    RecentCenters *recentCenters_ = nullptr;
    ExportDissectorCommand *exportDissector_ = nullptr;
    SessionView *sessionView_ = nullptr; // a window of its own; goes with this one
    ProtocolControl *protocol_ = nullptr; // the protocol file in force
    AutoLogControl *autoLog_ = nullptr;   // stopped before the record goes
    SessionNotice *sessionNotice_ = nullptr;
    ReceivePause *pause_ = nullptr;
    FileSender *fileSender_ = nullptr;
    SendFileWindow *sendFileWindow_ = nullptr;
    bool closeWhenDelivered_ = false; // a close came while a closed link still delivered
};
