#pragma once

#include <QObject>

class QMessageBox;
class QWidget;
class SendTools;

// Tells the operator that a tool's change could not be written to the
// settings file, naming the file and the reason: without it the change
// would be gone at the next start, unseen. One box, not one a keystroke.
class SettingsWriteNotice : public QObject
{
    Q_OBJECT
public:
    SettingsWriteNotice(SendTools &tools, QWidget *window);

    QMessageBox *box() const { return box_; } // made at the first failure

private:
    void tell(const QString &what, const QString &file, const QString &reason);

    QWidget *window_;
    QMessageBox *box_ = nullptr;
};
