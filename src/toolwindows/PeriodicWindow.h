#pragma once

#include "../frames/FrameTemplate.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class PeriodicSender;

// "定时发送": a template every N ms while the link is up, with the count sent.
class PeriodicWindow : public QWidget
{
    Q_OBJECT
public:
    PeriodicWindow(PeriodicSender &sender, std::function<TemplateContext()> context,
                   QWidget *parent);

    void start();

private:
    void showState();

    PeriodicSender &sender_;
    std::function<TemplateContext()> context_;
    QLineEdit *template_;
    QLabel *preview_;
    QSpinBox *interval_;
    QCheckBox *resume_;
    QLabel *state_;
    QLabel *message_;
};
