#pragma once

#include <QObject>
#include <QString>

class QCheckBox;
class CuttingTextEdit;

// With "16进制发送" ticked, shows before the click what the send pane will
// send: the pairs that are not hex are marked in the pane (they go as 00),
// and a line for the foot bar gives the bytes. The bytes sent stay exactly
// HexToBytes of the pane's text.
class HexSendPreview : public QObject
{
    Q_OBJECT
public:
    HexSendPreview(CuttingTextEdit *pane, QCheckBox *hex, QObject *parent = nullptr);

    QString text() const { return text_; }
    int badPairs() const { return badPairs_; }

signals:
    void changed(const QString &text);

private:
    void update();

    CuttingTextEdit *pane_;
    QCheckBox *hex_;
    QString text_;
    int badPairs_ = 0;
};
