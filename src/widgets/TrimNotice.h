#pragma once

#include <QLabel>

class ReceivePane;

// A bar above the receive pane's text, shown once older text has left the
// pane: how much, and how to keep it all. Not part of the pane's text.
class TrimNotice : public QLabel
{
    Q_OBJECT
public:
    explicit TrimNotice(ReceivePane *pane);

    // Bytes no longer shown; 0 hides the bar.
    void setHiddenBytes(qint64 bytes);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    ReceivePane *pane_;
};
