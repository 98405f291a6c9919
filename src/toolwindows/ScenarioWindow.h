#pragma once

#include <QSet>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class ScenarioRunner;

// "运行场景": the scenario file run as this terminal, and a row per message
// with the fleet's figures, its last exchange and a "发送" of its own.
class ScenarioWindow : public QWidget
{
    Q_OBJECT
public:
    enum Column { Name, Trigger, Sent, Answered, Late, TimedOut, NotSent, Pending, P50, P99, Last, Send, Columns };

    ScenarioWindow(ScenarioRunner &runner, QWidget *parent);

    QTableWidget *table() const { return table_; }
    QPushButton *sendButton(int message) const;
    QLabel *notice() const { return notice_; }
    QLabel *message() const { return message_; }
    QLabel *detail() const { return detail_; }
    void open(const QString &path); // as if chosen in the dialog
    void refreshNow();              // what is due to be drawn, drawn now

private:
    void choose();
    void start();
    void rebuild();
    void showState();
    void showRow(int row);
    void showDetail();

    ScenarioRunner &runner_;
    QPushButton *open_;
    QLabel *file_;
    QComboBox *profile_;
    QCheckBox *step_;
    QPushButton *start_;
    QPushButton *stop_;
    QLabel *state_;
    QLabel *notice_;
    QLabel *message_;
    QTableWidget *table_;
    QLabel *detail_;
    QSet<int> dirty_;
    QTimer refresh_; // rows are redrawn a few times a second, those that changed
};
