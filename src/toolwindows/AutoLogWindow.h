#pragma once

#include "../autolog/AutoLogSettings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "自动记录": where the session's automatic log goes, when a new file starts
// and which old ones stay. Not modal: opened with show(); its folder chooser
// opens with open() and a slot.
class AutoLogWindow : public QDialog
{
    Q_OBJECT
public:
    explicit AutoLogWindow(QWidget *parent = nullptr);

    // Shows these settings and the file being written (empty: none).
    void showSettings(const AutoLogSettings &settings, const QString &currentFile);
    AutoLogSettings chosen() const;

    QCheckBox *enabledBox() const { return enabled_; }
    QLineEdit *folderField() const { return folder_; }
    QPushButton *chooseButton() const { return choose_; }
    QSpinBox *sizeBox() const { return sizeMiB_; }
    QComboBox *keepChoice() const { return keep_; }
    QSpinBox *keepBox() const { return keepValue_; }
    QCheckBox *rawBox() const { return raw_; }
    QLabel *messageLabel() const { return message_; }
    // Tells what went wrong (the settings not written, no folder).
    void tell(const QString &text);

signals:
    // The operator confirmed these settings.
    void applied(const AutoLogSettings &settings);

private:
    void chooseFolder();
    void confirm();
    void keepChanged();

    QCheckBox *enabled_;
    QLineEdit *folder_;
    QPushButton *choose_;
    QSpinBox *sizeMiB_;
    QComboBox *keep_;
    QSpinBox *keepValue_;
    QCheckBox *raw_;
    QLabel *current_;
    QLabel *message_;
    int keepCount_ = 100;
    int keepDays_ = 30;
};
