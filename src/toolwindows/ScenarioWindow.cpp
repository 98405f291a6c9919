#include "ScenarioWindow.h"

#include "../scenariorun/ScenarioRunner.h"
#include "../widgets/FileDialog.h"
#include "ToolWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <optional>
#include <utility>

using ToolWidgets::button;
using ToolWidgets::say;
using ToolWidgets::setCell;

namespace {

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString msCell(std::optional<double> ms)
{
    return ms ? QString::number(*ms, 'f', 3) : QStringLiteral("-");
}

} // namespace

ScenarioWindow::ScenarioWindow(ScenarioRunner &runner, QWidget *parent)
    : QWidget(parent, Qt::Window), runner_(runner),
      open_(button(QStringLiteral("打开场景…"), QStringLiteral("openFile"), this)), file_(new QLabel(this)),
      profile_(new QComboBox(this)), step_(new QCheckBox(QStringLiteral("单步"), this)),
      start_(button(QStringLiteral("开始"), QStringLiteral("start"), this)),
      stop_(button(QStringLiteral("停止"), QStringLiteral("stop"), this)), state_(new QLabel(this)),
      notice_(new QLabel(this)), message_(new QLabel(this)), table_(new QTableWidget(this)),
      detail_(new QLabel(this))
{
    setObjectName(QStringLiteral("ScenarioWindow"));
    setWindowTitle(QStringLiteral("运行场景"));
    setAccessibleName(windowTitle());
    resize(900, 360);

    file_->setObjectName(QStringLiteral("file"));
    file_->setAccessibleName(QStringLiteral("场景文件"));
    profile_->setObjectName(QStringLiteral("profile"));
    profile_->setAccessibleName(QStringLiteral("终端种类"));
    step_->setObjectName(QStringLiteral("step"));
    step_->setAccessibleName(QStringLiteral("单步：不自动发送，每条消息按“发送”才发"));
    state_->setObjectName(QStringLiteral("state"));
    state_->setAccessibleName(QStringLiteral("状态"));
    for (QLabel *l : {notice_, message_, detail_}) {
        l->setWordWrap(true);
        l->setTextFormat(Qt::PlainText); // received bytes and file text are data
    }
    file_->setTextFormat(Qt::PlainText); // a file's name is data too
    state_->setTextFormat(Qt::PlainText);
    notice_->setObjectName(QStringLiteral("notice"));
    notice_->setAccessibleName(QStringLiteral("不适用于单个终端的设置"));
    message_->setObjectName(QStringLiteral("message"));
    message_->setAccessibleName(QStringLiteral("消息"));
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setAccessibleName(QStringLiteral("最近一次交互"));
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    table_->setObjectName(QStringLiteral("messages"));
    table_->setAccessibleName(QStringLiteral("消息"));
    table_->setColumnCount(Columns);
    table_->setHorizontalHeaderLabels({QStringLiteral("消息"), QStringLiteral("触发"), QStringLiteral("已发"),
                                       QStringLiteral("应答"), QStringLiteral("迟到"), QStringLiteral("超时"),
                                       QStringLiteral("未发"), QStringLiteral("待答"), QStringLiteral("p50 毫秒"),
                                       QStringLiteral("p99 毫秒"), QStringLiteral("最近一次"), QString()});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(Last, QHeaderView::Stretch);

    auto *top = new QHBoxLayout;
    top->addWidget(open_);
    top->addWidget(file_, 1);
    top->addWidget(new QLabel(QStringLiteral("终端种类"), this));
    top->addWidget(profile_);
    top->addWidget(step_);
    top->addWidget(start_);
    top->addWidget(stop_);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(state_);
    layout->addWidget(notice_);
    layout->addWidget(message_);
    layout->addWidget(table_, 1);
    layout->addWidget(detail_);

    refresh_.setSingleShot(true);
    refresh_.setInterval(200);
    connect(&refresh_, &QTimer::timeout, this, &ScenarioWindow::refreshNow);
    connect(open_, &QPushButton::clicked, this, &ScenarioWindow::choose);
    connect(start_, &QPushButton::clicked, this, &ScenarioWindow::start);
    connect(stop_, &QPushButton::clicked, this, [this] { runner_.stop(); });
    connect(profile_, &QComboBox::activated, this, [this](int k) {
        runner_.setProfile(k);
        if (auto why = runner_.remember())
            say(message_, *why, true);
    });
    connect(step_, &QCheckBox::toggled, this, [this](bool on) {
        if (!runner_.setStepMode(on)) {
            say(message_, QStringLiteral("运行中不能切换单步：先停止"), true);
            const QSignalBlocker quiet(step_);
            step_->setChecked(runner_.stepMode());
            return;
        }
        if (auto why = runner_.remember())
            say(message_, *why, true);
    });
    connect(&runner_, &ScenarioRunner::stateChanged, this, &ScenarioWindow::showState);
    connect(&runner_, &ScenarioRunner::messageChanged, this, [this](int m) {
        dirty_.insert(m);
        if (!refresh_.isActive())
            refresh_.start();
    });
    connect(table_, &QTableWidget::itemSelectionChanged, this, &ScenarioWindow::showDetail);
    showState();
    if (!runner_.restoreProblem().isEmpty() && !runner_.protocol())
        say(message_, QStringLiteral("上次的场景未能打开：%1").arg(runner_.restoreProblem()), true);
}

void ScenarioWindow::choose()
{
    const QString path = runner_.path();
    QFileDialog *dialog =
        FileDialog::make(this, QStringLiteral("打开场景文件"), path.isEmpty() ? QString() : QFileInfo(path).absolutePath(),
                         QStringLiteral("场景文件 (*.yaml *.yml);;所有文件 (*)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    connect(dialog, &QFileDialog::fileSelected, this, &ScenarioWindow::open);
    dialog->open();
}

void ScenarioWindow::open(const QString &path)
{
    if (auto why = runner_.load(path)) {
        say(message_, QStringLiteral("未打开：%1").arg(*why), true);
        return;
    }
    if (auto why = runner_.remember())
        say(message_, *why, true);
    else
        say(message_, QString(), false);
}

void ScenarioWindow::start()
{
    if (!runner_.protocol()) {
        say(message_, QStringLiteral("未开始：先打开一个场景文件"), true);
        return;
    }
    if (!runner_.start())
        say(message_, QStringLiteral("未开始：这种终端没有消息"), true);
    else
        say(message_, QString(), false);
}

void ScenarioWindow::showState()
{
    const bool loaded = runner_.protocol() != nullptr;
    const bool running = runner_.running();
    file_->setText(loaded ? QFileInfo(runner_.path()).fileName() : QStringLiteral("未打开场景"));
    file_->setToolTip(runner_.path().isEmpty() ? QString()
                                               : QStringLiteral("<p>%1</p>").arg(runner_.path().toHtmlEscaped()));
    state_->setText(runner_.stateText());
    state_->setAccessibleDescription(state_->text());
    const QStringList names = runner_.profileNames();
    {
        const QSignalBlocker quiet(profile_);
        if (profile_->count() != names.size() ||
            [&] { for (int k = 0; k < names.size(); ++k) if (profile_->itemText(k) != names[k]) return true; return false; }()) {
            profile_->clear();
            profile_->addItems(names);
        }
        profile_->setCurrentIndex(runner_.profile());
    }
    {
        const QSignalBlocker quiet(step_);
        step_->setChecked(runner_.stepMode());
    }
    open_->setEnabled(!running);
    profile_->setEnabled(!running && names.size() > 1);
    step_->setEnabled(!running);
    start_->setEnabled(loaded && !running);
    stop_->setEnabled(running);
    const QStringList ignored = runner_.ignored();
    notice_->setText(ignored.isEmpty()
                         ? QString()
                         : QStringLiteral("单个终端不用这些设置，已忽略：%1").arg(ignored.join(QStringLiteral("，"))));
    notice_->setVisible(!ignored.isEmpty());
    if (table_->rowCount() != runner_.messageCount() || !running)
        rebuild();
    for (int m = 0; m < runner_.messageCount(); ++m)
        if (QPushButton *b = sendButton(m))
            b->setEnabled(running);
}

void ScenarioWindow::rebuild()
{
    table_->setRowCount(runner_.messageCount());
    for (int m = 0; m < runner_.messageCount(); ++m) {
        if (!table_->cellWidget(m, Send)) {
            QPushButton *b = button(QStringLiteral("发送"), QStringLiteral("send%1").arg(m), table_);
            connect(b, &QPushButton::clicked, this, [this, m] { runner_.sendNow(m); refreshNow(); });
            table_->setCellWidget(m, Send, b);
        }
        QPushButton *b = sendButton(m);
        b->setAccessibleName(QStringLiteral("发送 %1").arg(QString::fromStdString(runner_.message(m).name)));
        showRow(m);
    }
    dirty_.clear();
}

QPushButton *ScenarioWindow::sendButton(int message) const
{
    return qobject_cast<QPushButton *>(table_->cellWidget(message, Send));
}

void ScenarioWindow::refreshNow()
{
    const QSet<int> rows = std::exchange(dirty_, {});
    for (int m : rows)
        if (m < table_->rowCount())
            showRow(m);
    showDetail();
}

void ScenarioWindow::showRow(int m)
{
    const MessageFigures &f = runner_.figures(m);
    const LastExchange &l = runner_.last(m);
    setCell(table_, m, Name, QString::fromStdString(runner_.message(m).name));
    setCell(table_, m, Trigger, runner_.triggerText(m));
    const std::uint64_t counts[] = {f.sent, f.answered, f.late, f.timedOut, f.notSent, f.pending};
    for (int k = 0; k < 6; ++k)
        setCell(table_, m, Sent + k, QString::number(counts[k]));
    setCell(table_, m, P50, msCell(f.percentile(50)));
    setCell(table_, m, P99, msCell(f.percentile(99)));
    QString last = l.expectation;
    if (f.bad || f.unmatched)
        last += QStringLiteral("（校验错误 %1，无请求的应答 %2）").arg(f.bad).arg(f.unmatched);
    setCell(table_, m, Last, last)->setToolTip(last);
}

void ScenarioWindow::showDetail()
{
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.front().row() >= runner_.messageCount()) {
        detail_->setText(QStringLiteral("选中一条消息，这里显示它最近一次的交互。"));
        return;
    }
    const int m = rows.front().row();
    const LastExchange &l = runner_.last(m);
    QString text = QString::fromStdString(runner_.message(m).name) + QStringLiteral("：") + l.expectation;
    if (l.sentAtMs)
        text += QStringLiteral("\n发送 %1：%2")
                    .arg(QDateTime::fromMSecsSinceEpoch(l.sentAtMs).toString(QStringLiteral("HH:mm:ss.zzz")),
                         hexOf(l.sent));
    if (!l.answer.isEmpty())
        text += QStringLiteral("\n收到：%1").arg(hexOf(l.answer));
    detail_->setText(text);
}
