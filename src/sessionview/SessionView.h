#pragma once

#include <QWidget>

class FramesPanel;
class ProtocolControl;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;
class SessionFigures;
class SessionModel;
class SessionRecord;
class SessionSearch;
class SessionTable;
class QTimer;
class QAction;
class QHBoxLayout;
class QToolButton;

class QAction;
class QHBoxLayout;
class QToolButton;

// "会话记录": the whole session at a glance, in a window of its own that
// stays open beside the main window. It only reads the record.
class SessionView : public QWidget
{
    Q_OBJECT
public:
    SessionView(const SessionRecord &record, SessionFigures *figures, QWidget *parent = nullptr);
    ~SessionView() override;

    SessionModel *model() const { return model_; }
    SessionTable *table() const { return table_; }
    SessionSearch *search() const { return search_; }

    // The view's options, as the operator sets them.
    QComboBox *formBox() const { return form_; }     // 文本 / 16进制
    QComboBox *timeBox() const { return time_; }     // 时刻 / 距上一行 / 距上次发送
    QComboBox *filterBox() const { return filter_; } // 收发 / 只看收 / 只看发
    QPushButton *followButton() const { return follow_; }

    // The search bar (Ctrl+F).
    void showSearchBar();
    QLineEdit *searchText() const { return searchText_; }
    QComboBox *searchKind() const { return searchKind_; } // 文本 / 16进制
    QCheckBox *ignoreCase() const { return ignoreCase_; }
    QComboBox *searchDirection() const { return searchDirection_; } // 收 / 发
    QLabel *searchStatus() const { return searchStatus_; }
    QLabel *figuresLine() const { return figuresLine_; }
    void startSearch();
    void nextMatch();
    void previousMatch();
    int currentMatch() const { return match_; }

    // The frames the protocol in force finds ("按帧"), beside the reads.
    FramesPanel *frames() const { return frames_; }
    void setProtocolControl(ProtocolControl *protocol);
    // A command of the main window offered here too, beside the options.
    QToolButton *addCommand(QAction *action);

    // Rows come in this often while the view is open.
    void setRefreshInterval(int ms);

protected:
    // F3 and Shift+F3 go to the next and previous match here, ahead of the
    // keys that send the library's commands everywhere else.
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void applyOptions();
    void searchFinished();
    void goToMatch(int index);

    SessionModel *model_;
    SessionTable *table_;
    SessionSearch *search_;
    SessionFigures *figures_;
    QTimer *refresh_;
    QComboBox *form_;
    QComboBox *time_;
    QComboBox *filter_;
    QPushButton *follow_;
    QWidget *searchBar_;
    QLineEdit *searchText_;
    QComboBox *searchKind_;
    QCheckBox *ignoreCase_;
    QComboBox *searchDirection_;
    QPushButton *find_;
    QPushButton *cancel_;
    QPushButton *previous_;
    QPushButton *next_;
    QProgressBar *progress_;
    QLabel *searchStatus_;
    QLabel *figuresLine_;
    FramesPanel *frames_;
    int match_ = -1;
    QHBoxLayout *options_ = nullptr;
    QWidget *lastInTabs_ = nullptr; // the bar's last, before the table
};
