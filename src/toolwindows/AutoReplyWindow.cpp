#include "AutoReplyWindow.h"

#include "../sendtools/AutoReplyEngine.h"
#include "ToolWidgets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

using ToolWidgets::button;
using ToolWidgets::say;

namespace {

// Column numbers of the rule table, in the order of the header labels. Columns comes last and so
// equals the number of columns, 9; a new column goes before it and needs a label at the same
// place.
enum Column { Enabled, Name, Kind, Pattern, Reply, Delay, Hits, Replies, HeldBack, Columns };

const FrameMatcher::Kind kKinds[] = {FrameMatcher::Kind::HexAtStart,
                                     FrameMatcher::Kind::HexAnywhere,
                                     FrameMatcher::Kind::TextContains, FrameMatcher::Kind::Regex,
                                     FrameMatcher::Kind::ProtocolMessage};

} // namespace

AutoReplyWindow::AutoReplyWindow(AutoReplyEngine &engine,
                                 std::function<TemplateContext()> context, QWidget *parent)
    : QWidget(parent, Qt::Window), engine_(engine), context_(std::move(context)),
      table_(new QTableWidget(this)), name_(new QLineEdit(this)), kind_(new QComboBox(this)),
      pattern_(new QLineEdit(this)), reply_(new QLineEdit(this)),
      replyPreview_(new QLabel(this)), delay_(new QSpinBox(this)), framing_(new QComboBox(this)),
      gap_(new QSpinBox(this)), cap_(new QSpinBox(this)), message_(new QLabel(this))
{
    setObjectName(QStringLiteral("AutoReplyWindow"));
    setWindowTitle(QStringLiteral("自动应答"));
    setAccessibleName(windowTitle());
    resize(760, 440);

    table_->setObjectName(QStringLiteral("rules"));
    table_->setAccessibleName(QStringLiteral("应答规则"));
    table_->setColumnCount(Columns);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("启用"), QStringLiteral("名称"), QStringLiteral("匹配方式"),
         QStringLiteral("匹配内容"), QStringLiteral("应答模板"), QStringLiteral("延时（毫秒）"),
         QStringLiteral("命中"), QStringLiteral("已应答"), QStringLiteral("限流拦下")});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto named = [](QWidget *w, const char *object, const QString &name) {
        w->setObjectName(QString::fromLatin1(object));
        w->setAccessibleName(name);
    };
    named(name_, "name", QStringLiteral("名称"));
    named(kind_, "kind", QStringLiteral("匹配方式"));
    named(pattern_, "pattern", QStringLiteral("匹配内容"));
    named(reply_, "reply", QStringLiteral("应答模板"));
    named(replyPreview_, "replyPreview", QStringLiteral("应答的字节"));
    replyPreview_->setWordWrap(true);
    named(delay_, "delay", QStringLiteral("延时（毫秒）"));
    named(framing_, "framing", QStringLiteral("分帧方式"));
    named(gap_, "gap", QStringLiteral("空闲间隔（毫秒）"));
    named(cap_, "cap", QStringLiteral("每条规则每秒最多应答"));
    named(message_, "message", QStringLiteral("消息"));
    message_->setWordWrap(true);
    for (FrameMatcher::Kind k : kKinds)
        kind_->addItem(FrameMatcher::kindCaption(k));
    pattern_->setPlaceholderText(QStringLiteral("例如 7E 02 ?? 01"));
    reply_->setPlaceholderText(QStringLiteral("例如 7E 01 01"));
    delay_->setRange(0, 3600000);
    delay_->setSuffix(QStringLiteral(" 毫秒"));
    framing_->addItem(QStringLiteral("按空闲间隔分帧"));
    framing_->addItem(QStringLiteral("每次读取为一帧"));
    gap_->setRange(1, 60000);
    gap_->setSuffix(QStringLiteral(" 毫秒"));
    cap_->setRange(1, 100000);
    cap_->setSuffix(QStringLiteral(" 次/秒"));

    auto *editor = new QFormLayout;
    editor->addRow(QStringLiteral("名称"), name_);
    editor->addRow(QStringLiteral("匹配方式"), kind_);
    editor->addRow(QStringLiteral("匹配内容"), pattern_);
    editor->addRow(QStringLiteral("应答模板"), reply_);
    editor->addRow(QStringLiteral("应答字节"), replyPreview_);
    editor->addRow(QStringLiteral("延时"), delay_);
    QPushButton *add = button(QStringLiteral("添加"), QStringLiteral("add"), this);
    QPushButton *replace = button(QStringLiteral("修改"), QStringLiteral("replace"), this);
    QPushButton *remove = button(QStringLiteral("删除"), QStringLiteral("remove"), this);
    QPushButton *resetCounts = button(QStringLiteral("计数清零"), QStringLiteral("resetCounts"), this);
    auto *edits = new QHBoxLayout;
    for (QPushButton *b : {add, replace, remove, resetCounts})
        edits->addWidget(b);
    auto *framing = new QFormLayout;
    framing->addRow(QStringLiteral("分帧"), framing_);
    framing->addRow(QStringLiteral("空闲间隔"), gap_);
    framing->addRow(QStringLiteral("每条规则每秒最多应答"), cap_);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(editor);
    layout->addLayout(edits);
    layout->addLayout(framing);
    layout->addWidget(message_);

    // What is wrong with the rule is told while it is typed, and goes once mended.
    const auto checkTyped = [this] {
        if (const auto why = AutoReplyEngine::check(editedRule()); why && !pattern_->text().isEmpty())
            say(message_, QStringLiteral("有误：%1").arg(*why), true);
        else
            say(message_, QString(), false);
    };
    for (QLineEdit *field : {name_, pattern_, reply_})
        connect(field, &QLineEdit::textEdited, this, checkTyped);
    connect(kind_, &QComboBox::activated, this, checkTyped);
    // The reply's bytes, as the other tools show theirs, whoever changed the field.
    connect(reply_, &QLineEdit::textChanged, this,
            [this](const QString &text) { ToolWidgets::showPreview(replyPreview_, text, context_()); });
    connect(resetCounts, &QPushButton::clicked, &engine_, &AutoReplyEngine::resetStats);
    connect(add, &QPushButton::clicked, this, &AutoReplyWindow::addRule);
    connect(replace, &QPushButton::clicked, this, &AutoReplyWindow::replaceRule);
    connect(remove, &QPushButton::clicked, this, [this] { engine_.remove(selected()); });
    connect(table_, &QTableWidget::itemSelectionChanged, this, &AutoReplyWindow::selectionMoved);
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (!filling_ && item->column() == Enabled)
            engine_.setEnabled(item->row(), item->checkState() == Qt::Checked);
    });
    connect(framing_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!filling_)
            engine_.setFraming(i == 0 ? AutoReplyEngine::Framing::IdleGap
                                      : AutoReplyEngine::Framing::PerChunk);
    });
    connect(gap_, &QSpinBox::valueChanged, this, [this](int ms) {
        if (!filling_)
            engine_.setIdleGapMs(ms);
    });
    connect(cap_, &QSpinBox::valueChanged, this, [this](int n) {
        if (!filling_)
            engine_.setCapPerSecond(n);
    });
    connect(&engine_, &AutoReplyEngine::changed, this, &AutoReplyWindow::refill);
    connect(&engine_, &AutoReplyEngine::statsChanged, this, &AutoReplyWindow::showStats);
    refill();
}

int AutoReplyWindow::selected() const
{
    // Gives the selected row, or -1 when there is none. Single selection by whole rows means the
    // first entry is the only one.
    const auto rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void AutoReplyWindow::refill()
{
    filling_ = true;
    const int keep = selected();
    table_->setRowCount(engine_.size());
    for (int i = 0; i < engine_.size(); ++i) {
        const ReplyRule &r = engine_.rule(i);
        auto *enabled = new QTableWidgetItem;
        enabled->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        enabled->setCheckState(r.enabled ? Qt::Checked : Qt::Unchecked);
        enabled->setData(Qt::AccessibleTextRole,
                         r.enabled ? QStringLiteral("已启用") : QStringLiteral("未启用"));
        table_->setItem(i, Enabled, enabled);
        table_->setItem(i, Name, new QTableWidgetItem(r.name));
        table_->setItem(i, Kind, new QTableWidgetItem(FrameMatcher::kindCaption(r.kind)));
        table_->setItem(i, Pattern, new QTableWidgetItem(r.pattern));
        table_->setItem(i, Reply, new QTableWidgetItem(r.replyTemplate));
        table_->setItem(i, Delay, new QTableWidgetItem(QString::number(r.delayMs)));
        for (int c : {Hits, Replies, HeldBack})
            table_->setItem(i, c, new QTableWidgetItem);
        showStats(i);
    }
    if (keep >= 0 && keep < engine_.size())
        table_->selectRow(keep);
    framing_->setCurrentIndex(engine_.framing() == AutoReplyEngine::Framing::IdleGap ? 0 : 1);
    gap_->setValue(engine_.idleGapMs());
    // With a protocol in force its framing finds the frames the rules meet.
    const bool byProtocol = engine_.protocol() != nullptr;
    framing_->setEnabled(!byProtocol);
    framing_->setToolTip(byProtocol ? QStringLiteral("已载入协议：按协议分帧") : QString());
    gap_->setEnabled(!byProtocol && engine_.framing() == AutoReplyEngine::Framing::IdleGap);
    cap_->setValue(engine_.capPerSecond());
    filling_ = false;
}

void AutoReplyWindow::showStats(int rule)
{
    if (rule < 0 || rule >= table_->rowCount() || rule >= engine_.size())
        return;
    const RuleStats s = engine_.stats(rule);
    ToolWidgets::setCell(table_, rule, Hits, QString::number(s.hits));
    ToolWidgets::setCell(table_, rule, Replies, QString::number(s.replies));
    ToolWidgets::setCell(table_, rule, HeldBack,
                         s.missingField ? QStringLiteral("%1（缺字段 %2）").arg(s.heldBack).arg(s.missingField)
                                        : QString::number(s.heldBack));
}

void AutoReplyWindow::selectionMoved()
{
    const int row = selected();
    // With no selection the editor keeps its contents, so a rule being typed is not lost when the
    // selection goes.
    if (row < 0)
        return;
    const ReplyRule &r = engine_.rule(row);
    name_->setText(r.name);
    kind_->setCurrentIndex(
        int(std::find(std::begin(kKinds), std::end(kKinds), r.kind) - std::begin(kKinds)));
    pattern_->setText(r.pattern);
    reply_->setText(r.replyTemplate);
    delay_->setValue(r.delayMs);
}

ReplyRule AutoReplyWindow::editedRule() const
{
    ReplyRule r;
    r.name = name_->text().trimmed();
    r.kind = kKinds[qBound(0, kind_->currentIndex(), int(std::size(kKinds)) - 1)];
    r.pattern = pattern_->text();
    r.replyTemplate = reply_->text();
    r.delayMs = delay_->value();
    return r;
}

void AutoReplyWindow::addRule()
{
    ReplyRule r = editedRule();
    r.enabled = true;
    // add returns a reason when it refuses the rule. The editor is then left as it is, so the
    // operator can mend the entry and try again.
    if (auto why = engine_.add(r)) {
        say(message_, QStringLiteral("未添加：%1").arg(*why), true);
        return;
    }
    // Expects the new rule at the end and its row already in the table, which depends on the
    // changed signal having run refill during add.
    table_->selectRow(engine_.size() - 1);
    say(message_, QStringLiteral("已添加“%1”并启用").arg(r.name), false);
}

void AutoReplyWindow::replaceRule()
{
    const int row = selected();
    ReplyRule r = editedRule();
    // A replaced rule keeps its on or off state, which the editor does not show. Testing row first
    // prevents a lookup of rule -1 when nothing is selected.
    r.enabled = row >= 0 && engine_.rule(row).enabled;
    if (auto why = engine_.replace(row, r))
        say(message_, QStringLiteral("未修改：%1").arg(*why), true);
    else
        say(message_, QStringLiteral("已修改"), false);
}
