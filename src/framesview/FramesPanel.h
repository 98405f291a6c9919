#pragma once

#include <QObject>

class FrameAnswers;
class FrameIndex;
class FrameModel;
class ProtocolControl;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;
class QTimer;
class QWidget;
class SessionRecord;

// The session view's frames: the protocol's controls ("协议…", "重新载入",
// the file in force, "按帧"), the filter of frames by message and to bad
// checksums, the table of frames and its figures. The view places the
// widgets; this keeps them in step with the protocol and the record.
class FramesPanel : public QObject
{
    Q_OBJECT
public:
    FramesPanel(const SessionRecord &record, QWidget *parent);
    // The protocol the window keeps; none: the controls do nothing.
    void setControl(ProtocolControl *protocol);

    QPushButton *protocolButton() const { return open_; }
    QPushButton *reloadButton() const { return reload_; }
    QLabel *protocolLabel() const { return name_; }
    QLabel *errorLabel() const { return error_; }
    QPushButton *framesToggle() const { return byFrame_; }
    QWidget *filterBar() const { return filterBar_; }
    QComboBox *messageFilter() const { return message_; }
    QCheckBox *onlyBad() const { return onlyBad_; }
    QTableView *table() const { return table_; }
    QLabel *countsLine() const { return counts_; }
    FrameIndex *index() const { return index_; }
    FrameModel *model() const { return model_; }
    FrameAnswers *answers() const { return answers_; }
    // Per message: sent, answered, late, timed out, pending, p50 and p99.
    QTableWidget *answersTable() const { return answersTable_; }

    void refresh(); // takes in what the record got

signals:
    void framesShown(bool shown); // "按帧" on, with a protocol in force

private:
    void protocolChanged();
    void showState();
    void showCounts();
    void applyFilter();
    void showAnswers();

    QWidget *parent_;
    ProtocolControl *protocol_ = nullptr;
    FrameIndex *index_;
    FrameModel *model_;
    FrameAnswers *answers_;
    QTableWidget *answersTable_;
    QPushButton *open_;
    QPushButton *reload_;
    QLabel *name_;
    QLabel *error_;
    QPushButton *byFrame_;
    QWidget *filterBar_;
    QComboBox *message_;
    QCheckBox *onlyBad_;
    QTableView *table_;
    QLabel *counts_;
};
