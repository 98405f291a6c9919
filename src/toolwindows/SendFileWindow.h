#pragma once

#include "../sendtools/FileSender.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

// "发送文件": a file's bytes sent as they are, in writes of a chosen size and
// pace, with the progress, a cancel, and a word when the center stops
// taking them. Not modal; its file chooser opens with open() and a slot.
class SendFileWindow : public QDialog
{
    Q_OBJECT
public:
    SendFileWindow(FileSender &sender, QWidget *parent = nullptr);

    QLineEdit *fileField() const { return file_; }
    QSpinBox *writeBox() const { return writeBytes_; }
    QSpinBox *intervalBox() const { return interval_; }
    QPushButton *sendButton() const { return send_; }
    QPushButton *cancelButton() const { return cancel_; }
    QProgressBar *progressBar() const { return progress_; }
    QLabel *statusLabel() const { return status_; }

private:
    void chooseFile();
    void start();
    void showProgress(qint64 taken, qint64 total);
    void showStalled(qint64 ms);
    void showFinished(FileSender::Outcome outcome, const QString &why);
    void setRunning(bool running);

    FileSender &sender_;
    QLineEdit *file_;
    QPushButton *choose_;
    QSpinBox *writeBytes_;
    QSpinBox *interval_;
    QPushButton *send_;
    QPushButton *cancel_;
    QProgressBar *progress_;
    QLabel *status_;
    QString progressText_;
};
