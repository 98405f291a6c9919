#pragma once

#include "../frames/FrameTemplate.h"

#include <QWidget>
#include <functional>

class QFileDialog;
class QLabel;
class QLineEdit;
class QTableWidget;
class SendTools;

// "常用命令": the library as a table; add, edit, reorder, delete, send, and
// import or export a JSON file.
class CommandLibraryWindow : public QWidget
{
    Q_OBJECT
public:
    CommandLibraryWindow(SendTools &tools, std::function<TemplateContext()> context,
                         QWidget *parent);

    // The file buttons' work, after their file dialog.
    bool importFile(const QString &path);
    bool exportFile(const QString &path);

    void sendSelected();

private:
    void refill();
    void selectionMoved();
    int selected() const;
    void addCommand();
    void replaceCommand();
    void removeCommand();
    void moveCommand(int by);
    QFileDialog *openFileDialog(const QString &title, const QString &filters, bool save);
    void chooseImport();
    void chooseExport();

    SendTools &tools_;
    std::function<TemplateContext()> context_;
    QTableWidget *table_;
    QLineEdit *name_;
    QLineEdit *template_;
    QLabel *preview_;
    QLabel *message_;
};
