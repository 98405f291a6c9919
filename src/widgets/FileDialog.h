#pragma once

#include <QString>

class QFileDialog;
class QWidget;

// Qt's file dialog as the window's commands open it: wide enough for its
// columns in full, its sizes ("10 字节", "2.93 kB", 1,024 to the kB as Windows
// counts) and dates written in Chinese whatever the system's locale, where Qt
// writes them in the system's. Deleted when closed; the caller opens it with
// open() and a slot.
namespace FileDialog {

QFileDialog *make(QWidget *parent, const QString &title, const QString &folder = {},
                  const QString &filters = {});

} // namespace FileDialog
