#pragma once

#include <QWidget>

class QLabel;
class QSpinBox;
class QTableWidget;
class SequenceRunner;

// "序列发送": the steps (template, then wait in ms), how many runs, start
// and stop, and the progress.
class SequenceWindow : public QWidget
{
    Q_OBJECT
public:
    SequenceWindow(SequenceRunner &runner, QWidget *parent);

    void start();

private:
    void refill();
    void takeTable();
    void showProgress();

    SequenceRunner &runner_;
    QTableWidget *table_;
    QSpinBox *repeat_;
    QLabel *progress_;
    QLabel *message_;
    bool filling_ = false;
};
