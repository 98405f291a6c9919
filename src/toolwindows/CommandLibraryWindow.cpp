#include "CommandLibraryWindow.h"

#include "../sendtools/SendTools.h"
#include "ToolWidgets.h"
#include "../widgets/FileDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

using ToolWidgets::button;
using ToolWidgets::say;

CommandLibraryWindow::CommandLibraryWindow(SendTools &tools,
                                           std::function<TemplateContext()> context,
                                           QWidget *parent)
    : QWidget(parent, Qt::Window), tools_(tools), context_(std::move(context)),
      table_(new QTableWidget(this)), name_(new QLineEdit(this)), template_(new QLineEdit(this)),
      preview_(new QLabel(this)), message_(new QLabel(this))
{
    setObjectName(QStringLiteral("CommandLibraryWindow"));
    setWindowTitle(QStringLiteral("常用命令"));
    setAccessibleName(windowTitle());
    resize(640, 420);

    table_->setObjectName(QStringLiteral("commands"));
    table_->setAccessibleName(QStringLiteral("命令列表"));
    table_->setColumnCount(3);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("按键"), QStringLiteral("名称"), QStringLiteral("模板")});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);

    name_->setObjectName(QStringLiteral("name"));
    name_->setAccessibleName(QStringLiteral("名称"));
    template_->setObjectName(QStringLiteral("template"));
    template_->setAccessibleName(QStringLiteral("模板"));
    template_->setPlaceholderText(QStringLiteral("例如 7E {len:1} [01 {dev}] {sum8}"));
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setAccessibleName(QStringLiteral("发送的字节"));
    preview_->setWordWrap(true);
    message_->setObjectName(QStringLiteral("message"));
    message_->setAccessibleName(QStringLiteral("消息"));
    message_->setWordWrap(true);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("名称"), name_);
    form->addRow(QStringLiteral("模板"), template_);
    form->addRow(QStringLiteral("字节"), preview_);

    auto *edits = new QHBoxLayout;
    QPushButton *send = button(QStringLiteral("发送"), QStringLiteral("send"), this);
    QPushButton *add = button(QStringLiteral("添加"), QStringLiteral("add"), this);
    QPushButton *replace = button(QStringLiteral("修改"), QStringLiteral("replace"), this);
    QPushButton *remove = button(QStringLiteral("删除"), QStringLiteral("remove"), this);
    QPushButton *up = button(QStringLiteral("上移"), QStringLiteral("up"), this);
    QPushButton *down = button(QStringLiteral("下移"), QStringLiteral("down"), this);
    QPushButton *import = button(QStringLiteral("导入…"), QStringLiteral("import"), this);
    QPushButton *exportButton = button(QStringLiteral("导出…"), QStringLiteral("export"), this);
    for (QPushButton *b : {send, add, replace, remove, up, down, import, exportButton})
        edits->addWidget(b);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(form);
    layout->addLayout(edits);
    layout->addWidget(message_);

    connect(send, &QPushButton::clicked, this, &CommandLibraryWindow::sendSelected);
    // The first press of a double click selects the row, so sendSelected finds the clicked command
    // without using the cell position.
    connect(table_, &QTableWidget::cellDoubleClicked, this, &CommandLibraryWindow::sendSelected);
    connect(add, &QPushButton::clicked, this, &CommandLibraryWindow::addCommand);
    connect(replace, &QPushButton::clicked, this, &CommandLibraryWindow::replaceCommand);
    connect(remove, &QPushButton::clicked, this, &CommandLibraryWindow::removeCommand);
    connect(up, &QPushButton::clicked, this, [this] { moveCommand(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveCommand(+1); });
    connect(import, &QPushButton::clicked, this, &CommandLibraryWindow::chooseImport);
    connect(exportButton, &QPushButton::clicked, this, &CommandLibraryWindow::chooseExport);
    connect(table_, &QTableWidget::itemSelectionChanged, this,
            &CommandLibraryWindow::selectionMoved);
    // textChanged also fires on setText, so the preview follows a newly selected command as well
    // as typing. context_ is called each time, so the preview uses the values of that moment.
    connect(template_, &QLineEdit::textChanged, this,
            [this](const QString &text) { ToolWidgets::showPreview(preview_, text, context_()); });
    // A refusal is about what was typed: it goes once the operator mends it.
    for (QLineEdit *field : {name_, template_})
        connect(field, &QLineEdit::textEdited, this, [this] { say(message_, QString(), false); });
    // All changes to the library come back through this signal, so the methods that edit it never
    // write to table cells themselves.
    connect(&tools_.library(), &CommandLibrary::changed, this, &CommandLibraryWindow::refill);
    refill();
}

int CommandLibraryWindow::selected() const
{
    // Gives the selected row, or -1 when there is none; callers must allow for -1 before indexing
    // the library.
    const auto rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CommandLibraryWindow::refill()
{
    // Taken before the row count changes, because removing rows can drop the selection.
    const int keep = selected();
    const QVector<Command> &commands = tools_.library().commands();
    table_->setRowCount(int(commands.size()));
    for (int i = 0; i < commands.size(); ++i) {
        // The first twelve rows are labelled with a function key: row 0 shows F1, row 11 shows F12
        // and row 12 stays blank. The label belongs to the position, so moving a command changes
        // its key.
        table_->setItem(
            i, 0, new QTableWidgetItem(i < 12 ? QStringLiteral("F%1").arg(i + 1) : QString()));
        table_->setItem(i, 1, new QTableWidgetItem(commands[i].name));
        table_->setItem(i, 2, new QTableWidgetItem(commands[i].templateText));
    }
    // Restores the row number, not the command. Where the command itself has moved, the caller
    // selects its new row afterwards.
    if (keep >= 0 && keep < commands.size())
        table_->selectRow(keep);
}

void CommandLibraryWindow::selectionMoved()
{
    const int row = selected();
    // Losing the selection leaves the fields alone, so text typed for a new command survives.
    if (row < 0)
        return;
    const Command &c = tools_.library().commands()[row];
    name_->setText(c.name);
    template_->setText(c.templateText);
}

void CommandLibraryWindow::sendSelected()
{
    const int row = selected();
    // The button stays enabled with nothing selected, so the case is answered with a message here.
    if (row < 0) {
        say(message_, QStringLiteral("请先选中一条命令"), true);
        return;
    }
    if (tools_.sendCommand(row))
        say(message_, QStringLiteral("已发送“%1”").arg(tools_.library().commands()[row].name),
            false);
    else
        say(message_, QStringLiteral("未发送：未连接中心"), true);
}

void CommandLibraryWindow::addCommand()
{
    // The name is trimmed but the template is passed as typed. A returned reason means the command
    // was refused, and the fields stay for mending.
    if (auto why = tools_.library().add({name_->text().trimmed(), template_->text()})) {
        say(message_, QStringLiteral("未添加：%1").arg(*why), true);
        return;
    }
    // Expects the new command at the end and its row already made by refill, which the changed
    // signal runs. Selecting it loads the fields again from the library.
    table_->selectRow(tools_.library().size() - 1);
    say(message_, QStringLiteral("已添加“%1”").arg(name_->text().trimmed()), false);
}

void CommandLibraryWindow::replaceCommand()
{
    // With no row selected the library is given -1, and any reason it returns is shown like other
    // refusals.
    if (auto why =
            tools_.library().replace(selected(), {name_->text().trimmed(), template_->text()}))
        say(message_, QStringLiteral("未修改：%1").arg(*why), true);
    else
        say(message_, QStringLiteral("已修改"), false);
}

void CommandLibraryWindow::removeCommand()
{
    const int row = selected();
    if (row < 0)
        return;
    tools_.library().remove(row);
    // Selects the row that took the removed one's place, or the new last row: after removing row 4
    // of five, four remain and row 3 is selected. An emptied library leaves nothing to select.
    if (tools_.library().size() > 0)
        table_->selectRow(qMin(row, tools_.library().size() - 1));
}

void CommandLibraryWindow::moveCommand(int by)
{
    const int row = selected();
    const int to = row + by;
    // row needs its own test: with nothing selected, -1 moved down gives 0, which would pass the
    // two tests on the target. Moving the first row up or the last one down does nothing.
    if (row < 0 || to < 0 || to >= tools_.library().size())
        return;
    tools_.library().move(row, to);
    // refill restored the old row number, which now holds the neighbour; this puts the selection
    // back on the moved command, so repeated clicks keep moving it.
    table_->selectRow(to);
}

bool CommandLibraryWindow::importFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        say(message_, QStringLiteral("无法打开“%1”：%2").arg(path, file.errorString()), true);
        return false;
    }
    // The count reported is the growth in size: from 5 commands to 8 is reported as 3 imported.
    const int before = tools_.library().size();
    // At most 16 MiB is read, which bounds the memory a wrongly chosen file can take; anything
    // beyond that is not passed on.
    if (auto why = tools_.library().importJson(file.read(16 * 1024 * 1024))) {
        // This message says the library is unchanged, so importJson must accept a file whole or
        // refuse it without adding anything.
        say(message_, QStringLiteral("未导入，命令库没有改变。%1").arg(*why), true);
        return false;
    }
    say(message_, QStringLiteral("已导入 %1 条命令").arg(tools_.library().size() - before), false);
    return true;
}

bool CommandLibraryWindow::exportFile(const QString &path)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit. If a step
    // fails, the later ones are skipped and an existing file at path keeps its old contents.
    if (!file.open(QIODevice::WriteOnly) || file.write(tools_.library().toJson()) < 0 ||
        !file.commit()) {
        say(message_, QStringLiteral("无法写入“%1”：%2").arg(path, file.errorString()), true);
        return false;
    }
    say(message_, QStringLiteral("已导出 %1 条命令到“%2”").arg(tools_.library().size()).arg(path),
        false);
    return true;
}

// The file dialogs open without waiting: the handler returns, and the window
// goes on receiving and answering while the operator picks a file.
QFileDialog *CommandLibraryWindow::openFileDialog(const QString &title, const QString &filters,
                                                  bool save)
{
    QFileDialog *dialog = FileDialog::make(this, title, QString(), filters);
    dialog->setObjectName(save ? QStringLiteral("ExportDialog") : QStringLiteral("ImportDialog"));
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    return dialog;
}

void CommandLibraryWindow::chooseImport()
{
    QFileDialog *dialog = openFileDialog(QStringLiteral("导入常用命令"),
                                         QStringLiteral("常用命令库 (*.json);;所有文件 (*)"), false);
    // fileSelected comes only when the operator accepts, so cancelling changes nothing and shows
    // no message.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty())
            importFile(path);
    });
    dialog->open();
}

void CommandLibraryWindow::chooseExport()
{
    QFileDialog *dialog =
        openFileDialog(QStringLiteral("导出常用命令"), QStringLiteral("常用命令库 (*.json)"), true);
    dialog->selectFile(QStringLiteral("常用命令.json"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](QString path) {
        if (path.isEmpty())
            return;
        // Adds the extension only when it is missing, in any case: list becomes list.json, while
        // LIST.JSON stays as it is.
        if (!path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
            path += QStringLiteral(".json");
        exportFile(path);
    });
    dialog->open();
}
