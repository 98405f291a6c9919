#pragma once

// Complete: the send commands read the send pane's text through it.
#include "../widgets/CuttingTextEdit.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QWidget;
class LinkNotice;
class ReceiveHistory;
class ReceivePane;
class ReconnectBackoff;
class TcpClient;
class Timer;

// The window's elements the handlers read and write; the window owns them all.
struct FormElements
{
    QWidget *Form1 = nullptr;
    QLineEdit *Edit1 = nullptr; // center address
    QLineEdit *Edit2 = nullptr; // center port
    QLineEdit *Edit3 = nullptr; // device number
    QLabel *StaticText1 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QCheckBox *dxchk = nullptr; // auto-reconnect
    QCheckBox *xschk = nullptr; // show received bytes as hex
    QCheckBox *fschk = nullptr; // send the pane as hex
    ReceivePane *RichEdit1 = nullptr;
    CuttingTextEdit *RichEdit2 = nullptr; // send pane
    Timer *Timer1 = nullptr;              // receive poll
    Timer *Timer2 = nullptr;              // reconnect retry
    ReconnectBackoff *reconnectBackoff = nullptr;
    TcpClient *IdTCPClient1 = nullptr;
    ReceiveHistory *history = nullptr; // the session's record: what went each way, the link's events
    LinkNotice *notice = nullptr;      // the words beside the status: why not connected, not sent
};
