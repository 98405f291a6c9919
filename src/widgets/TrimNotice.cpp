/*
 * Lays a label over the top of the pane and gives the pane a top margin of the label's height to
 * make room for it. Both change together when the count of hidden bytes moves to or from zero, and
 * an event filter refits the label when the pane is resized.
 */
#include "TrimNotice.h"

#include "ReceivePane.h"

#include <QEvent>
#include <QLocale>

TrimNotice::TrimNotice(ReceivePane *pane) : QLabel(pane), pane_(pane)
{
    setObjectName(QStringLiteral("TrimNotice"));
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setMargin(2);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    hide();
    pane->installEventFilter(this);
}

void TrimNotice::setHiddenBytes(qint64 bytes)
{
    const bool show = bytes > 0;
    if (show)
        setText(
            QStringLiteral("较早的 %1 字节已不在窗口中显示，可用右键菜单“保存接收数据…”保存全部")
                .arg(QLocale::system().toString(bytes)));
    // While the bar is on screen, a new count changes only its words.
    if (show == isVisible())
        return;
    setVisible(show);
    pane_->setTopMargin(show ? sizeHint().height() : 0);
    place();
}

bool TrimNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == pane_ && event->type() == QEvent::Resize)
        place();
    return QLabel::eventFilter(watched, event);
}

void TrimNotice::place()
{
    const int frame = pane_->frameWidth();
    // With a frame of 1, a 300 wide pane gets a 298 wide bar at (1, 1).
    setGeometry(frame, frame, pane_->width() - 2 * frame, sizeHint().height());
}
