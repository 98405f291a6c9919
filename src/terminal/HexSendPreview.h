#pragma once

#include "SendPaneBytes.h"

#include <QObject>
#include <QString>
#include <vector>

class QCheckBox;
class CuttingTextEdit;

// Shows before the click what the send pane will send. With "16进制发送"
// ticked: the pairs that are not hex are marked in the pane (they go as 00),
// and a line for the foot bar gives the bytes. Unticked: the characters code
// page 936 cannot hold are marked (they go as '?', or not at all), and the
// line tells them with the bytes that go. The bytes sent stay exactly those
// of the send's own conversion; this only tells them. Each edit costs what it
// changed (SendPaneBytes), so typing in a long pane stays quick.
class HexSendPreview : public QObject
{
    Q_OBJECT
public:
    HexSendPreview(CuttingTextEdit *pane, QCheckBox *hex, QObject *parent = nullptr);

    QString text() const { return text_; }
    // The pairs that are not hex, or the characters that cannot be encoded.
    qint64 problems() const { return problems_; }
    // Characters of the pane converted or read so far, for tests.
    qint64 touched() const { return bytes_.touched(); }

signals:
    void changed(const QString &text);

private:
    void noteChange(int position, int removed, int added);
    void update();
    void mark(const std::vector<SendPaneBytes::Span> &spans, bool hex);

    CuttingTextEdit *pane_;
    QCheckBox *hex_;
    SendPaneBytes bytes_;
    QString text_;
    qint64 problems_ = 0;
    // The marks the pane shows, as offsets, and whether an edit may have
    // moved or widened them since.
    std::vector<SendPaneBytes::Span> shown_;
    bool shownHex_ = false;
    bool shownStale_ = false;
};
