#pragma once

#include "../frames/FrameTemplate.h"

#include <QWidget>
#include <functional>

class QLabel;
class QSpinBox;
class QTableWidget;
class SequenceRunner;

// "序列发送": the steps (template, then wait in ms), how many runs, start
// and stop, and the progress; the chosen step's bytes, also while it is typed.
class SequenceWindow : public QWidget
{
    Q_OBJECT
public:
    SequenceWindow(SequenceRunner &runner, std::function<TemplateContext()> context,
                   QWidget *parent);

    void start();

private:
    void refill();
    void takeTable();
    void showProgress();
    void showStepBytes(const QString &templateText);
    void showCurrentStep();

    SequenceRunner &runner_;
    std::function<TemplateContext()> context_;
    QTableWidget *table_;
    QSpinBox *repeat_;
    QLabel *preview_;
    QLabel *progress_;
    QLabel *message_;
    bool filling_ = false;
};
