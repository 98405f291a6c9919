#pragma once

#include "../frames/FrameTemplate.h"

#include <QWidget>
#include <functional>

class AutoReplyEngine;
struct ReplyRule;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableWidget;

// "自动应答": the rules with their hits, replies and what the cap held back;
// a rule editor; how frames are cut and the cap per rule.
class AutoReplyWindow : public QWidget
{
    Q_OBJECT
public:
    AutoReplyWindow(AutoReplyEngine &engine, std::function<TemplateContext()> context,
                    QWidget *parent);

    void addRule();
    void replaceRule();

private:
    void refill();
    void showStats(int rule);
    void selectionMoved();
    int selected() const;
    ReplyRule editedRule() const;

    AutoReplyEngine &engine_;
    std::function<TemplateContext()> context_;
    QTableWidget *table_;
    QLineEdit *name_;
    QComboBox *kind_;
    QLineEdit *pattern_;
    QLineEdit *reply_;
    QLabel *replyPreview_; // the reply's bytes, or why it does not parse
    QSpinBox *delay_;
    QComboBox *framing_;
    QSpinBox *gap_;
    QSpinBox *cap_;
    QLabel *message_;
    bool filling_ = false;
};
