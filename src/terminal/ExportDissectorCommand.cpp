/*
 * Makes a Wireshark Lua plugin from a scenario file through two file dialogs, chained by signals.
 * The scenario choice is parsed and turned into Lua at once, and that text then waits in a lambda
 * until a target file is accepted and written. No step blocks: each returns after opening its
 * dialog or message box. Cancelling either dialog, an unreadable scenario and a failed save all
 * end in finished with an empty name.
 */
#include "ExportDissectorCommand.h"

#include "../platform/SettingsWrite.h"

#include "../dissector/FromScenario.h"
#include "../dissector/LuaDissector.h"
#include "../widgets/FileDialog.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QSettings>

namespace {

const QString kTitle = QStringLiteral("导出 Wireshark 解析器");
const QString kScenarioFolder = QStringLiteral("dissector/scenarioFolder");
const QString kPluginFolder = QStringLiteral("dissector/pluginFolder");

} // namespace

// The port comes as a callable, not a number, so an export uses the port in force when it runs,
// not the one at construction.
ExportDissectorCommand::ExportDissectorCommand(QWidget *window, std::function<quint16()> centerPort,
                                               QObject *parent)
    : QObject(parent), window_(window), centerPort_(std::move(centerPort)),
      action_(new QAction(QStringLiteral("导出 Wireshark 解析器…"), this))
{
    action_->setObjectName(QStringLiteral("ExportDissector"));
    connect(action_, &QAction::triggered, this, &ExportDissectorCommand::start);
}

void ExportDissectorCommand::start()
{
    // The QPointer turns null when the dialog is destroyed, so this never touches a dead one;
    // while the dialog exists, a second trigger raises it instead of opening another.
    if (open_) {
        open_->raise();
        open_->activateWindow();
        return;
    }
    QFileDialog *dialog = FileDialog::make(
        window_, QStringLiteral("选择场景文件"),
        QSettings().value(kScenarioFolder, QDir::homePath()).toString(),
        QStringLiteral("场景文件 (*.yaml *.yml);;所有文件 (*)"));
    dialog->setObjectName(QStringLiteral("ExportDissectorScenario"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    open_ = dialog;
    // With this as context object, the connection ends with the command and the lambda cannot run
    // on a destroyed one.
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        if (!dialog->selectedFiles().isEmpty())
            scenarioChosen(dialog->selectedFiles().constFirst());
    });
    connect(dialog, &QFileDialog::rejected, this, [this] { emit finished({}); });
    dialog->open();
}

void ExportDissectorCommand::scenarioChosen(const QString &scenarioFile)
{
    // Stored before parsing, so even a file that fails to parse sets the folder for the next
    // attempt.
    SettingsWrite::write(kScenarioFolder, QFileInfo(scenarioFile).absolutePath(), QStringLiteral("导出解析器时场景文件的位置"));
    DissectorProtocol protocol;
    QString why;
    if (!dissectorProtocolFromFile(scenarioFile, centerPort_(), &protocol, &why)) {
        tell(QStringLiteral("ExportDissectorFailed"),
             QStringLiteral("无法读取场景文件“%1”：%2").arg(QDir::toNativeSeparators(scenarioFile), why), true);
        emit finished({});
        return;
    }
    const QByteArray lua = LuaDissector::generate(protocol);
    const QString folder = QSettings().value(kPluginFolder, QDir::homePath()).toString();
    QFileDialog *dialog = FileDialog::make(window_, kTitle, folder,
                                           QStringLiteral("Wireshark Lua 插件 (*.lua)"));
    dialog->setObjectName(QStringLiteral("ExportDissectorPlugin"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("lua"));
    dialog->selectFile(QStringLiteral("velkor.lua"));
    // The Lua is captured by value because scenarioChosen returns, and its locals go, before the
    // operator picks a file.
    connect(dialog, &QFileDialog::accepted, this, [this, dialog, lua] {
        if (!dialog->selectedFiles().isEmpty())
            write(dialog->selectedFiles().constFirst(), lua);
    });
    connect(dialog, &QFileDialog::rejected, this, [this] { emit finished({}); });
    dialog->open();
}

void ExportDissectorCommand::write(const QString &pluginFile, const QByteArray &lua)
{
    SettingsWrite::write(kPluginFolder, QFileInfo(pluginFile).absolutePath(), QStringLiteral("导出解析器的位置"));
    QSaveFile file(pluginFile);
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed or
    // short write leaves an existing plugin as it was. The order matters: commit is reached only
    // after every byte was accepted.
    if (!file.open(QIODevice::WriteOnly) || file.write(lua) != lua.size() || !file.commit()) {
        tell(QStringLiteral("ExportDissectorFailed"),
             QStringLiteral("无法写入文件“%1”：%2").arg(QDir::toNativeSeparators(pluginFile), file.errorString()),
             true);
        emit finished({});
        return;
    }
    tell(QStringLiteral("ExportDissectorDone"),
         QStringLiteral("解析器已写入“%1”，注册在中心端口 %2。\n把它复制到 Wireshark 的个人 Lua 插件文件夹"
                        "（“帮助 → 关于 → 文件夹”中可见）后重新启动 Wireshark 即可使用；"
                        "端口可在首选项 VELKOR 中修改。")
             .arg(QDir::toNativeSeparators(pluginFile))
             .arg(centerPort_()),
         false);
    emit finished(pluginFile);
}

void ExportDissectorCommand::tell(const QString &name, const QString &text, bool failed)
{
    // On the heap because open returns at once; the box deletes itself when closed. Callers
    // therefore emit finished while the message may still be showing.
    auto *box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information, kTitle, text,
                                QMessageBox::Ok, window_);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
