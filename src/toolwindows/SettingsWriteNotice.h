#pragma once

#include <QObject>

class QMessageBox;
class QWidget;

// Tells the operator that a change could not be written to the settings
// file, naming what, the file and the reason: without it the change would
// be gone at the next start, unseen. One box, not one a keystroke.
class SettingsWriteNotice : public QObject
{
    Q_OBJECT
public:
    explicit SettingsWriteNotice(QWidget *window);

    QMessageBox *box() const { return box_; } // made at the first failure

private:
    void tell(const QString &what, const QString &file, const QString &reason);

    QWidget *window_;
    QMessageBox *box_ = nullptr;
};
