#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QAction;
class QFileDialog;
class QWidget;

// "导出 Wireshark 解析器…": asks for a scenario file, then where to write the
// Wireshark Lua plugin made from its frames, registered on the center's port
// as the window has it. Both dialogs open without a loop of their own; a file
// that does not parse or cannot be written is told with the file and the
// reason. The last folders are remembered.
class ExportDissectorCommand : public QObject
{
    Q_OBJECT
public:
    ExportDissectorCommand(QWidget *window, std::function<quint16()> centerPort,
                           QObject *parent = nullptr);

    QAction *action() const { return action_; }
    void start();

signals:
    // After each attempt: the plugin's file, or empty when nothing was written.
    void finished(const QString &pluginFile);

private:
    void scenarioChosen(const QString &scenarioFile);
    void write(const QString &pluginFile, const QByteArray &lua);
    void tell(const QString &name, const QString &text, bool failed);

    QWidget *window_;
    std::function<quint16()> centerPort_;
    QAction *action_;
    QPointer<QFileDialog> open_;
};
