#pragma once

#include <QWidget>

class QAction;
class QHBoxLayout;
class QLabel;
class QToolButton;
class SessionFigures;

// The thin bar at the foot of the main window, below its bands: the session's
// figures, a menu button of the tools added to it, and "会话记录", which opens
// the session's view. Its buttons take no keyboard focus, so the window's tab
// order stays as designed; each action keeps its own shortcut instead.
class FootBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 22;

    explicit FootBar(QWidget *parent = nullptr);

    void setFigures(SessionFigures *figures);
    QLabel *figuresLabel() const { return figures_; }
    // "计数清零", in the figures' context menu.
    QAction *resetAction() const { return reset_; }

    // Words about the link ahead of the figures (why not connected, a send
    // not made), whole and in a short form; empty hides them. The bar shows
    // the whole words where they fit, else the short form, and the whole
    // words in the tooltip, which follows them while it is open.
    void setNotice(const QString &brief, const QString &text = QString());
    QString notice() const { return noticeText_; }
    QString noticeBrief() const { return noticeBrief_; }
    QLabel *noticeLabel() const { return notice_; }

    // Words about the session (the log, a pause, what never left); empty hides them.
    void setSessionNotice(const QString &text);
    QString sessionNotice() const { return sessionText_; }
    QLabel *sessionNoticeLabel() const { return session_; }

    // What the send pane will send, shown while the operator types; empty hides it.
    void setSendPreview(const QString &text);
    QString sendPreview() const { return previewText_; }
    QLabel *sendPreviewLabel() const { return preview_; }

    // "会话记录" (Ctrl+L in the window the bar is in).
    QAction *viewAction() const { return view_; }
    QToolButton *viewButton() const { return viewButton_; }

    // Tools' actions as one menu button on the bar, before "会话记录", so that
    // the figures keep their room at the window's designed width; each
    // action's shortcut works anywhere in the window. The bar does not own
    // the actions.
    QToolButton *addToolsMenu(const QString &title, const QList<QAction *> &actions);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showFigures();
    void arrange();
    void setTip(QLabel *label, const QString &tip);
    QToolButton *buttonFor(QAction *action);

    QHBoxLayout *layout_; // the buttons, at the right; the words are placed by arrange()
    QLabel *notice_;
    QString noticeText_;
    QString noticeBrief_;
    QLabel *preview_;
    QString previewText_;
    QLabel *session_;
    QString sessionText_;
    QLabel *figures_;
    SessionFigures *source_ = nullptr;
    QPoint tipAt_; // where the last tooltip of the words was asked for
    QAction *view_;
    QAction *reset_;
    QToolButton *viewButton_;
};
