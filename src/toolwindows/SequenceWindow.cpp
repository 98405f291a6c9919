#include "SequenceWindow.h"

#include "../sendtools/SendPort.h"
#include "../sendtools/SequenceRunner.h"
#include "ToolWidgets.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

using ToolWidgets::button;
using ToolWidgets::say;

namespace {

// Tells every keystroke in a template cell, so that the step's bytes show
// while it is typed, not only once the cell is left.
class TypingDelegate : public QStyledItemDelegate
{
public:
    TypingDelegate(std::function<void(const QString &)> typed, QObject *parent)
        : QStyledItemDelegate(parent), typed_(std::move(typed))
    {
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *line = qobject_cast<QLineEdit *>(editor))
            connect(line, &QLineEdit::textChanged, this, [this](const QString &t) { typed_(t); });
        return editor;
    }

private:
    std::function<void(const QString &)> typed_;
};

} // namespace

SequenceWindow::SequenceWindow(SequenceRunner &runner, std::function<TemplateContext()> context,
                               QWidget *parent)
    : QWidget(parent, Qt::Window), runner_(runner), context_(std::move(context)),
      table_(new QTableWidget(this)), repeat_(new QSpinBox(this)), preview_(new QLabel(this)),
      progress_(new QLabel(this)), message_(new QLabel(this))
{
    setObjectName(QStringLiteral("SequenceWindow"));
    setWindowTitle(QStringLiteral("序列发送"));
    setAccessibleName(windowTitle());
    resize(560, 380);

    table_->setObjectName(QStringLiteral("steps"));
    table_->setAccessibleName(QStringLiteral("步骤"));
    table_->setColumnCount(2);
    table_->setHorizontalHeaderLabels({QStringLiteral("模板"), QStringLiteral("之后等待（毫秒）")});
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->setItemDelegateForColumn(
        0, new TypingDelegate([this](const QString &t) { showStepBytes(t); }, table_));
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setAccessibleName(QStringLiteral("发送的字节"));
    preview_->setWordWrap(true);
    repeat_->setObjectName(QStringLiteral("repeat"));
    repeat_->setAccessibleName(QStringLiteral("运行次数"));
    repeat_->setRange(0, 1000000);
    repeat_->setSpecialValueText(QStringLiteral("直到停止"));
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setAccessibleName(QStringLiteral("进度"));
    message_->setObjectName(QStringLiteral("message"));
    message_->setAccessibleName(QStringLiteral("消息"));
    message_->setWordWrap(true);

    QPushButton *add = button(QStringLiteral("添加步骤"), QStringLiteral("add"), this);
    QPushButton *remove = button(QStringLiteral("删除步骤"), QStringLiteral("remove"), this);
    QPushButton *up = button(QStringLiteral("上移"), QStringLiteral("up"), this);
    QPushButton *down = button(QStringLiteral("下移"), QStringLiteral("down"), this);
    QPushButton *startButton = button(QStringLiteral("开始"), QStringLiteral("start"), this);
    QPushButton *stopButton = button(QStringLiteral("停止"), QStringLiteral("stop"), this);
    auto *edits = new QHBoxLayout;
    for (QPushButton *b : {add, remove, up, down})
        edits->addWidget(b);
    auto *run = new QFormLayout;
    run->addRow(QStringLiteral("字节"), preview_);
    run->addRow(QStringLiteral("运行次数"), repeat_);
    auto *runButtons = new QHBoxLayout;
    runButtons->addWidget(startButton);
    runButtons->addWidget(stopButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(edits);
    layout->addLayout(run);
    layout->addLayout(runButtons);
    layout->addWidget(progress_);
    layout->addWidget(message_);

    connect(add, &QPushButton::clicked, this, [this] {
        auto steps = runner_.steps();
        steps.append({QStringLiteral("7E 00"), 1000});
        runner_.setSteps(steps);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        auto steps = runner_.steps();
        const int row = table_->currentRow();
        if (row >= 0 && row < steps.size()) {
            steps.removeAt(row);
            runner_.setSteps(steps);
        }
    });
    auto move = [this](int by) {
        auto steps = runner_.steps();
        const int row = table_->currentRow();
        if (row < 0 || row + by < 0 || row + by >= steps.size())
            return;
        steps.move(row, row + by);
        runner_.setSteps(steps);
        table_->setCurrentCell(row + by, 0);
    };
    connect(up, &QPushButton::clicked, this, [move] { move(-1); });
    connect(down, &QPushButton::clicked, this, [move] { move(+1); });
    connect(startButton, &QPushButton::clicked, this, &SequenceWindow::start);
    connect(stopButton, &QPushButton::clicked, this, [this] { runner_.stop(); });
    connect(repeat_, &QSpinBox::valueChanged, this, [this](int n) {
        if (!filling_)
            runner_.setRepeat(n);
    });
    // A cell the operator changed changes the steps, and their refill shows
    // the chosen step's bytes again.
    connect(table_, &QTableWidget::cellChanged, this, [this] { takeTable(); });
    connect(table_, &QTableWidget::currentCellChanged, this, &SequenceWindow::showCurrentStep);
    connect(&runner_, &SequenceRunner::changed, this, &SequenceWindow::refill);
    connect(&runner_, &SequenceRunner::progressed, this, &SequenceWindow::showProgress);
    refill();
    showProgress();
}

void SequenceWindow::refill()
{
    filling_ = true;
    const auto &steps = runner_.steps();
    table_->setRowCount(int(steps.size()));
    for (int i = 0; i < steps.size(); ++i) {
        ToolWidgets::setCell(table_, i, 0, steps[i].templateText);
        ToolWidgets::setCell(table_, i, 1, QString::number(steps[i].waitMs));
    }
    repeat_->setValue(runner_.repeat());
    filling_ = false;
    showCurrentStep();
}

void SequenceWindow::takeTable()
{
    if (filling_)
        return;
    // The whole list is rebuilt from the table, row by row, so it doesn't matter which cell
    // changed.
    QVector<SequenceStep> steps;
    for (int i = 0; i < table_->rowCount(); ++i) {
        const QTableWidgetItem *text = table_->item(i, 0);
        const QTableWidgetItem *wait = table_->item(i, 1);
        // A wait that is no number counts as 0 and a negative one is raised to 0: "250" gives 250,
        // "abc" and "-5" give 0. A cell without an item reads as an empty template or no wait.
        steps.append({text ? text->text() : QString(), wait ? qMax(0, wait->text().toInt()) : 0});
    }
    // The steps are stored before they are checked, so a template that is half typed reaches the
    // runner too. The check below only sets the message and stops at the first step that fails.
    runner_.setSteps(steps);
    // A step that does not parse is told as it is typed, not only at 开始.
    for (int i = 0; i < steps.size(); ++i)
        if (const auto parsed = FrameTemplate::parse(steps[i].templateText); !parsed) {
            say(message_, QStringLiteral("第 %1 步有误：%2").arg(i + 1).arg(describeError(parsed.error())),
                true);
            return;
        }
    say(message_, QString(), false);
}

void SequenceWindow::start()
{
    // A value returned by the runner is the reason it refused; an empty result means it started,
    // and clears any older message.
    if (auto why = runner_.start())
        say(message_, QStringLiteral("未开始：%1").arg(*why), true);
    else
        say(message_, QString(), false);
}

void SequenceWindow::showStepBytes(const QString &templateText)
{
    ToolWidgets::showPreview(preview_, templateText, context_());
}

void SequenceWindow::showCurrentStep()
{
    const int row = table_->currentRow();
    const QTableWidgetItem *text = row >= 0 ? table_->item(row, 0) : nullptr;
    showStepBytes(text ? text->text() : QString());
}

void SequenceWindow::showProgress()
{
    progress_->setText(runner_.progressText());
    progress_->setAccessibleDescription(progress_->text());
}
