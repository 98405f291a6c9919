/*
 * Builds the terminal's main window and joins its widgets, socket and timers to the objects that
 * do the work; the slots mostly just forward to them. Received chunks go from receive_ to the send
 * tools and then the scenario, while the tools, the scenario and the file sender all send through
 * send_. The record inside history_ is shared by the figures, the log, the pause and the session
 * view, which is why building and tearing down follow a fixed order. Closing can take two passes
 * when sent data is still being delivered.
 */
#include "TForm1.h"

#include "../platform/Application.h"
#include "../platform/CodePage936.h"
#include "../platform/TcpClient.h"
#include "../platform/Timer.h"
#include "../scenariorun/ScenarioRunner.h"
#include "../sendtools/SendTools.h"
#include "../terminal/ConnectionControl.h"
#include "../terminal/LinkColours.h"
#include "../terminal/HexSendPreview.h"
#include "../terminal/LinkNotice.h"
#include "../terminal/RecentCenters.h"
#include "../terminal/ReceiveHistory.h"
#include "../terminal/ReceivePaneMenu.h"
#include "../terminal/ReceivePause.h"
#include "../terminal/ReceivePoll.h"
#include "../terminal/ReconnectBackoff.h"
#include "../terminal/SaveReceivedCommand.h"
#include "../terminal/ExportDissectorCommand.h"
#include "../terminal/SendCommands.h"
#include "../terminal/SessionNotice.h"
#include "../terminal/UndeliveredSends.h"
#include "../sessionview/FootBar.h"
#include "../sessionview/SessionFigures.h"
#include "../framesview/ProtocolControl.h"
#include "../sessionview/SessionView.h"
#include "../sendtools/FileSender.h"
#include "../toolwindows/AutoLogControl.h"
#include "../toolwindows/SendFileWindow.h"
#include "../toolwindows/SendToolsMenu.h"
#include "../toolwindows/SettingsWriteNotice.h"
#include "../widgets/RightAnchor.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>

// The order counts: the widgets, timers and client must exist before their pointers go into f, and
// each helper is built after those it is handed. wireHandlers() comes last, so no slot can run
// while connection_, receive_ or send_ is still null.
TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    createComponents();
    // Below the designed bands, which keep their places and sizes: the window
    // grows by the bar's height.
    FootBar1 = new FootBar(this);
    layout()->addWidget(FootBar1);
    // Without the extra height the layout would take the bar's room from the bands above it.
    resize(width(), height() + FootBar::kHeight);

    QPalette maroon = StaticText1->palette();
    maroon.setColor(QPalette::WindowText, clMaroon());
    StaticText1->setPalette(maroon);
    new RightAnchor(GroupBox5, 2); // 398 + 166 + 2 = the band's designed width
    // Resizing the window changes the receive band only.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    layout()->activate(); // the bands take their designed sizes before the split is set
    // The two sizes add up to 313; if the splitter has more or less room than that, QSplitter
    // shares the difference out in proportion to them.
    Splitter1->setSizes({212, 101});

    // Filled in steps: history and notice need objects made from the client and timers below, so
    // connection_, receive_ and send_ are given f only after both are set.
    FormElements f;
    f.Form1 = this;
    f.Edit1 = Edit1;
    f.Edit2 = Edit2;
    f.Edit3 = Edit3;
    f.StaticText1 = StaticText1;
    f.GroupBox1 = GroupBox1;
    f.dxchk = dxchk;
    f.xschk = xschk;
    f.fschk = fschk;
    f.RichEdit1 = RichEdit1;
    f.RichEdit2 = RichEdit2;
    f.Timer1 = Timer1;
    f.Timer2 = Timer2;
    f.reconnectBackoff = reconnectBackoff;
    f.IdTCPClient1 = IdTCPClient1;
    history_ = std::make_unique<ReceiveHistory>(RichEdit1, IdTCPClient1);
    f.history = history_.get();
    linkNotice_ = new LinkNotice(IdTCPClient1, Timer2, reconnectBackoff, this);
    connect(linkNotice_, &LinkNotice::changed, FootBar1, &FootBar::setNotice);
    f.notice = linkNotice_;
    recentCenters_ = new RecentCenters(Edit1, Edit2, this);
    auto *preview = new HexSendPreview(RichEdit2, fschk, this);
    connect(preview, &HexSendPreview::changed, FootBar1, &FootBar::setSendPreview);
    connection_ = std::make_unique<ConnectionControl>(f);
    saveReceived_ = std::make_unique<SaveReceivedCommand>(this, history_->record());
    receiveMenu_ = std::make_unique<ReceivePaneMenu>(RichEdit1, *history_, *saveReceived_);
#ifdef VELKOR_SCENARIO_FILES
    exportDissector_ = new ExportDissectorCommand(this, [this] {
        // toUInt() gives 0 for empty or non-numeric text, so that falls back to 7000 just as an
        // out-of-range port does: " 8080 " gives 8080, "70000" gives 7000. The field is read at
        // each call, not when the command is made.
        const uint port = Edit2->text().trimmed().toUInt();
        return static_cast<quint16>(port >= 1 && port <= 65535 ? port : 7000);
    }, this);
    receiveMenu_->addCommand(exportDissector_->action());
#endif
    receive_ = std::make_unique<ReceivePoll>(f, *connection_, *history_);
    send_ = std::make_unique<SendCommands>(f, *connection_, *receive_);
    createSendTools();
    new SettingsWriteNotice(this); // a setting not written is told
    figures_ = new SessionFigures(history_->record(), this);
    protocol_ = new ProtocolControl(this);
    // Auto-reply meets the frames of the protocol in force.
    connect(protocol_, &ProtocolControl::protocolChanged, this,
            [this] { sendTools_->autoReply().setProtocol(protocol_->protocol()); });
    // Restored after the connection above is made, so a protocol change signalled while restoring
    // reaches auto-reply too.
    protocol_->restore();
    FootBar1->setFigures(figures_);
    connect(FootBar1->viewAction(), &QAction::triggered, this, [this] { openSessionView(); });
    // The tools' windows are also a click away at the window's foot.
    FootBar1->addToolsMenu(QStringLiteral("发送工具"), sendToolsMenu_->openActions());
    createSessionCommands();
    wireHandlers();
}

// The tools and the scenario get the same port, so both send by the same path and fill templates
// from the same context. receive_ must exist already, because the chunk observer is set on it
// here; send_ is looked up at each send.
void TForm1::createSendTools()
{
    SendPort port;
    port.send = [this](const QByteArray &bytes, const QString &origin) {
        return send_->sendBytes(bytes, origin);
    };
    // {dev} is the number the login carries: the field's text without the
    // blanks and control characters at its ends.
    auto context = [this] {
        // Cuts characters up to U+0020 from both ends, which takes in tabs and NUL but leaves
        // wider Unicode blanks such as U+3000. For example, a blank, "0012" and a tab become
        // "0012"; a field of blanks only becomes empty.
        QString number = Edit3->text();
        while (!number.isEmpty() && number.front().unicode() <= 0x20)
            number.remove(0, 1);
        while (!number.isEmpty() && number.back().unicode() <= 0x20)
            number.chop(1);
        // Made afresh at each call, so the number and the time are those of that moment.
        return TemplateContext{CodePage936::fromText(number), QDateTime::currentMSecsSinceEpoch(),
                               nullptr};
    };
    port.context = context;
    sendTools_ = std::make_unique<SendTools>(port);
    sendTools_->load();
    sendToolsMenu_ = new SendToolsMenu(RichEdit2, this, *sendTools_, context);
    scenario_ = new ScenarioRunner(port, [this] { return IdTCPClient1->isConnected(); }, this);
    scenario_->restore(); // a file that no longer reads is said when the panel opens
    sendToolsMenu_->addScenario(*scenario_);
    receive_->setChunkObserver([this](const QByteArray &chunk) {
        sendTools_->chunkReceived(chunk);
        scenario_->feed(chunk);
    });
}

// The session notice comes first because the log, the undelivered sends and the pause are all tied
// to it. receiveMenu_ and sendToolsMenu_ must exist before this, since commands are added to them.
void TForm1::createSessionCommands()
{
    sessionNotice_ = new SessionNotice(this);
    connect(sessionNotice_, &SessionNotice::changed, FootBar1, &FootBar::setSessionNotice);
    autoLog_ = new AutoLogControl(history_->record(), this, this);
    connect(autoLog_, &AutoLogControl::noticeChanged, sessionNotice_,
            [this](const QString &text) { sessionNotice_->set(SessionNotice::Part::Log, text); });
    // The signal was connected only after the log was constructed, so a notice it already had by
    // then is fetched by hand.
    sessionNotice_->set(SessionNotice::Part::Log, autoLog_->notice());
    new UndeliveredSends(IdTCPClient1, *history_, *sessionNotice_, this);
    pause_ = new ReceivePause(*receive_, history_->record(), *sessionNotice_, this);
    receiveMenu_->addCommand(pause_->action());
    receiveMenu_->addCommand(autoLog_->action());
    // The same QAction as in the pane's menu, so its text, tick and enabled state agree in both
    // places.
    FootBar1->figuresLabel()->addAction(autoLog_->action());

    fileSender_ = new FileSender({[this](const QByteArray &bytes, const QString &origin) {
                                      return send_->sendBytes(bytes, origin);
                                  },
                                  [this] { return IdTCPClient1->bytesQueued(); }},
                                 this);
    // Connected before wireHandlers() runs, so the file sender hears of a lost link before
    // IdTCPClient1Disconnected() does.
    connect(IdTCPClient1, &TcpClient::disconnected, fileSender_, &FileSender::linkEnded);
    auto *sendFile = new QAction(QStringLiteral("发送文件…"), this);
    sendFile->setObjectName(QStringLiteral("SendFileAction"));
    connect(sendFile, &QAction::triggered, this, [this] { openSendFile(); });
    sendToolsMenu_->addCommand(sendFile);
}

// The window is made at first use; later calls bring the same one to the front.
SendFileWindow *TForm1::openSendFile()
{
    if (!sendFileWindow_)
        sendFileWindow_ = new SendFileWindow(*fileSender_, this);
    sendFileWindow_->show();
    sendFileWindow_->raise();
    return sendFileWindow_;
}

QList<QAction *> TForm1::sendToolActions() const
{
    return sendToolsMenu_->openActions() + sendToolsMenu_->keyActions();
}

SessionView *TForm1::openSessionView()
{
    if (!sessionView_) {
        sessionView_ = new SessionView(history_->record(), figures_, this);
        // Closing only hides the view, so sessionView_ stays valid for the next opening, for
        // closeEvent() and for the destructor.
        sessionView_->setAttribute(Qt::WA_DeleteOnClose, false);
        sessionView_->setProtocolControl(protocol_);
        sessionView_->addCommand(autoLog_->action());
        sessionView_->addCommand(sendToolsMenu_->scenarioAction());
    }
    sessionView_->show();
    sessionView_->raise();
    sessionView_->activateWindow();
    return sessionView_;
}

bool TForm1::sendBytes(const QByteArray &bytes, const QString &origin)
{
    return send_->sendBytes(bytes, origin);
}

TForm1::~TForm1()
{
    // The view, the figures and the log read the record, which goes before the
    // children do; the log writes what the record holds first.
    delete autoLog_;
    // Goes before figures_, which it was given; null if the view was never opened, and deleting
    // null does nothing.
    delete sessionView_;
    delete figures_;
    Timer1->stop();
    Timer2->stop();
    reconnectBackoff->cancelWait();
    // Child objects are destroyed after the unique_ptr members, so a late signal from the client
    // would reach slots that use objects already gone. The timers are stopped above for the same
    // reason.
    IdTCPClient1->disconnect(this); // the client aborts its socket when it goes, silently
}

void TForm1::createComponents()
{
    IdTCPClient1 = new TcpClient(this);
    IdTCPClient1->setObjectName(QStringLiteral("IdTCPClient1"));
    Timer1 = new Timer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // In milliseconds: receive_ is polled up to about 100 times a second, while Timer2 below waits
    // 20 seconds between retries. Neither timer is started here.
    Timer1->setInterval(10);
    Timer2 = new Timer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(20000);
    reconnectBackoff = new ReconnectBackoff(this);
    reconnectBackoff->setObjectName(QStringLiteral("reconnectBackoff"));
}

void TForm1::wireHandlers()
{
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
    connect(IdTCPClient1, &TcpClient::connected, this, &TForm1::IdTCPClient1Connected);
    connect(IdTCPClient1, &TcpClient::disconnected, this, &TForm1::IdTCPClient1Disconnected);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    // Shares Timer2's slot, so the backoff and the fixed interval both end in the same retry.
    connect(reconnectBackoff, &ReconnectBackoff::due, this, &TForm1::Timer2Timer);
    // toggled, unlike clicked, also fires when code changes the box.
    connect(xschk, &QCheckBox::toggled, this, &TForm1::xschkClick);
    connect(dxchk, &QCheckBox::toggled, this, &TForm1::dxchkClick);
    // Queued: the close follows once the disconnect that delivered has finished.
    connect(
        IdTCPClient1, &TcpClient::deliveriesEnded, this,
        [this] {
            if (closeWhenDelivered_)
                close();
        },
        Qt::QueuedConnection);
}

void TForm1::Button1Click()
{
    connection_->connectClicked();
}

void TForm1::Button3Click()
{
    connection_->disconnectCommand();
}

// linkMade() runs at once, but both linkUp() calls are queued and run from the event loop. The
// link may drop in between, so the scenario's call checks the connection again.
void TForm1::IdTCPClient1Connected()
{
    connection_->connectedEvent();
    sendTools_->linkMade();
    // Remembered here only once the link is made, and from the client itself, as the fields may
    // have been edited since.
    recentCenters_->remember(IdTCPClient1->host(), QString::number(IdTCPClient1->port()));
    // A paused heartbeat goes on after the login, which the connect command
    // writes once this returns.
    if (sendTools_->waitsForLink())
        QMetaObject::invokeMethod(
            this, [this] { sendTools_->linkUp(); }, Qt::QueuedConnection);
    // A scenario's login messages follow the login too.
    if (scenario_->running())
        QMetaObject::invokeMethod(
            this, [this] { if (IdTCPClient1->isConnected()) scenario_->linkUp(); }, Qt::QueuedConnection);
}

// connection_ is told last, so the tools, the scenario and the receiver have dealt with the drop
// before it acts on it.
void TForm1::IdTCPClient1Disconnected()
{
    sendTools_->linkDropped();
    scenario_->linkDropped();
    receive_->linkDropped();
    connection_->disconnectedEvent();
}

void TForm1::Timer2Timer()
{
    connection_->retryTick();
}

void TForm1::Timer1Timer()
{
    receive_->tick();
}

void TForm1::xschkClick()
{
    receive_->showHeldByteAsHex();
}

void TForm1::dxchkClick()
{
    // Ticking the box does nothing at this point; only unticking is passed on.
    if (!dxchk->isChecked())
        connection_->autoReconnectUnticked();
}

void TForm1::Button2Click()
{
    send_->sendPane();
}

void TForm1::SpeedButton1Click()
{
    send_->replyUpdateSucceeded();
}

void TForm1::SpeedButton2Click()
{
    send_->replyUpdateFailed();
}

void TForm1::Button4Click()
{
    send_->clearReceivePane();
}

void TForm1::Button6Click()
{
    send_->clearSendPane();
}

void TForm1::Button5Click()
{
    send_->closeProgram();
}

// Can run twice: the first pass is refused while a delivery is under way, and deliveriesEnded then
// calls close() again. Each step before that test must therefore bear repeating.
void TForm1::closeEvent(QCloseEvent *event)
{
    // Nothing new may start on the way out, and a connect still waiting ends now.
    Application::setTerminated(true);
    Timer1->stop();
    // With Timer1 stopped no further tick will come, so what is still pending is shown now.
    receive_->showPending();
    Timer2->stop();
    reconnectBackoff->cancelWait();
    // Closing the last window ends every wait, a delivery's too: the window
    // closes once the link being closed has delivered what was sent.
    if (IdTCPClient1->delivering()) {
        // Tells the deliveriesEnded handler that a close is waiting; without the flag, the end of
        // a delivery leaves the window open.
        closeWhenDelivered_ = true;
        event->ignore();
        return;
    }
    // Cleared so that a later deliveriesEnded does not ask for another close.
    closeWhenDelivered_ = false;
    IdTCPClient1->closeSilently();
    if (sessionView_)
        sessionView_->close();
    event->accept();
}
