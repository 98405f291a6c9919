/*
 * Builds the widgets of the frames view and connects the index, the model and the answers to them.
 * refresh() drives the data: the index reads what the record got, its signals update the table and
 * the counts line, and then the answers are brought up to the present. A change of protocol
 * empties the index, rebuilds the message filter and starts reading again. The widgets belong to
 * the parent widget, while the index, model and answers are children of the panel.
 */
#include "FramesPanel.h"

#include "FrameAnswers.h"
#include "FrameIndex.h"
#include "FrameModel.h"
#include "ProtocolControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>

FramesPanel::FramesPanel(const SessionRecord &record, QWidget *parent)
    : QObject(parent), index_(new FrameIndex(record, this)),
      model_(new FrameModel(*index_, this)), answers_(new FrameAnswers(*index_, this))
{
    model_->setAnswers(answers_);
    open_ = new QPushButton(QStringLiteral("协议…"), parent);
    open_->setAccessibleName(QStringLiteral("打开协议文件"));
    reload_ = new QPushButton(QStringLiteral("重新载入"), parent);
    reload_->setAccessibleName(QStringLiteral("重新载入协议文件"));
    name_ = new QLabel(parent);
    name_->setObjectName(QStringLiteral("protocolName"));
    name_->setTextFormat(Qt::PlainText);
    error_ = new QLabel(parent);
    error_->setObjectName(QStringLiteral("protocolError"));
    error_->setTextFormat(Qt::PlainText); // a file's text is data, never markup
    error_->setWordWrap(true);
    error_->setAccessibleName(QStringLiteral("协议文件错误"));
    error_->hide();
    byFrame_ = new QPushButton(QStringLiteral("按帧"), parent);
    byFrame_->setCheckable(true);
    byFrame_->setAccessibleName(QStringLiteral("按帧显示"));

    filterBar_ = new QWidget(parent);
    message_ = new QComboBox(filterBar_);
    message_->setAccessibleName(QStringLiteral("按消息筛选"));
    onlyBad_ = new QCheckBox(QStringLiteral("只看校验错误"), filterBar_);
    auto *bar = new QHBoxLayout(filterBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(new QLabel(QStringLiteral("消息"), filterBar_));
    bar->addWidget(message_);
    bar->addWidget(onlyBad_);
    bar->addStretch();
    filterBar_->hide();

    table_ = new QTableView(parent);
    table_->setObjectName(QStringLiteral("frameTable"));
    table_->setAccessibleName(QStringLiteral("帧"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);
    table_->hide();
    // The eight columns are filled by position in showAnswers(); a change to the labels here needs
    // the same change to its cells and its loop.
    answersTable_ = new QTableWidget(0, 8, parent);
    answersTable_->setObjectName(QStringLiteral("answerFigures"));
    answersTable_->setAccessibleName(QStringLiteral("应答统计"));
    answersTable_->setHorizontalHeaderLabels({QStringLiteral("消息"), QStringLiteral("发送"),
                                              QStringLiteral("应答"), QStringLiteral("迟到"),
                                              QStringLiteral("超时"), QStringLiteral("等待中"),
                                              QStringLiteral("p50 ms"), QStringLiteral("p99 ms")});
    answersTable_->verticalHeader()->hide();
    answersTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    answersTable_->hide();
    counts_ = new QLabel(parent);
    counts_->setObjectName(QStringLiteral("frameFigures"));
    counts_->setAccessibleName(QStringLiteral("帧统计"));
    counts_->hide();

    parent_ = parent;
    connect(open_, &QPushButton::clicked, this, [this] {
        // The buttons exist before any control is set, so each click tests for one.
        if (protocol_)
            protocol_->choose(parent_);
    });
    connect(reload_, &QPushButton::clicked, this, [this] {
        if (protocol_)
            protocol_->reload();
    });
    connect(byFrame_, &QPushButton::toggled, this, [this](bool on) {
        filterBar_->setVisible(on);
        table_->setVisible(on);
        counts_->setVisible(on);
        // The answers table stays hidden while it has no rows, even with frames shown;
        // showAnswers() applies the same rule when the rows change.
        answersTable_->setVisible(on && answersTable_->rowCount() > 0);
        emit framesShown(on);
    });
    connect(message_, &QComboBox::currentIndexChanged, this, &FramesPanel::applyFilter);
    connect(onlyBad_, &QCheckBox::toggled, this, &FramesPanel::applyFilter);
    connect(index_, &FrameIndex::appended, this, &FramesPanel::showCounts);
    connect(index_, &FrameIndex::reset, this, &FramesPanel::showCounts);
    connect(answers_, &FrameAnswers::changed, this, &FramesPanel::showAnswers);
    // No control is set yet, so these two calls put the widgets in their state without a protocol:
    // one filter entry, the toggle and the reload button disabled.
    protocolChanged();
    showState();
}

void FramesPanel::setControl(ProtocolControl *protocol)
{
    // Without this a replaced control would go on changing the panel, and setting the same one
    // twice would run each slot twice per signal.
    if (protocol_)
        disconnect(protocol_, nullptr, this, nullptr);
    protocol_ = protocol;
    if (protocol_) {
        connect(protocol_, &ProtocolControl::protocolChanged, this, &FramesPanel::protocolChanged);
        connect(protocol_, &ProtocolControl::stateChanged, this, &FramesPanel::showState);
    }
    // Signals tell only of later changes, so the control's present protocol and state are taken in
    // directly.
    protocolChanged();
    showState();
}

void FramesPanel::refresh()
{
    // One reading of the clock serves both, so idle gaps and time-outs are judged at the same
    // moment. The index goes first, so that frames just arrived are in before a request is found
    // overdue.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    index_->refresh(now);
    answers_->advance(now);
}

void FramesPanel::protocolChanged()
{
    const auto p = protocol_ ? protocol_->protocol() : nullptr;
    index_->setProtocol(p);
    // The filter's names: the center's frames and the messages, each once.
    const QSignalBlocker quiet(message_);
    // Must be read before clear(), which drops the item and its data with it.
    const QString chosen = message_->currentData().toString();
    message_->clear();
    message_->addItem(QStringLiteral("全部消息"), QString());
    if (p) {
        QStringList names;
        for (const auto &c : p->center())
            names << c.name;
        for (const auto &m : p->messages())
            names << m.name;
        // The model filters by name, so one entry covers a name that is both a center frame and a
        // message.
        names.removeDuplicates();
        for (const QString &n : names)
            message_->addItem(n, n);
    }
    const int again = message_->findData(chosen);
    // The choice survives a reload if the new protocol still has the name; findData() gives -1
    // when it doesn't, and the box falls back to all messages.
    message_->setCurrentIndex(again >= 0 ? again : 0);
    applyFilter();
    // Unchecking emits toggled, which hides the filter, the tables and the counts and emits
    // framesShown(false). Disabling the button alone would leave them on screen.
    if (!p && byFrame_->isChecked())
        byFrame_->setChecked(false);
    byFrame_->setEnabled(p != nullptr);
    // Starts filling the emptied index at once; a long record takes further calls, as each one is
    // bounded in time.
    refresh();
}

void FramesPanel::showState()
{
    name_->setText(protocol_ ? protocol_->status() : QStringLiteral("未载入协议"));
    name_->setToolTip(protocol_ && protocol_->protocol() ? protocol_->protocol()->path() : QString());
    // Depends on the path and not on a protocol being in force, so the button also works while a
    // path is set but nothing is loaded.
    reload_->setEnabled(protocol_ && !protocol_->path().isEmpty());
    const QString why = protocol_ ? protocol_->error() : QString();
    error_->setText(why);
    error_->setVisible(!why.isEmpty());
}

void FramesPanel::showCounts()
{
    const FrameIndex::Counts c = index_->counts();
    QString text = QStringLiteral("帧 %1 · 校验错误 %2 · 帧外 %3 字节").arg(c.frames).arg(c.bad).arg(c.strayBytes);
    if (c.oversized > 0)
        text += QStringLiteral(" · 超长帧 %1").arg(c.oversized);
    // The percentage is cut, not rounded: 0.997 shows as 99%. The index sets its progress before
    // it emits appended(), so the figure belongs to the rows just counted.
    if (index_->progress() < 1)
        text += QStringLiteral(" · 正在读取记录 %1%").arg(int(index_->progress() * 100));
    if (!index_->readError().isEmpty())
        text += QStringLiteral(" · 读取记录失败：%1").arg(index_->readError());
    counts_->setText(text);
}

void FramesPanel::applyFilter()
{
    // The item's data is used, not its label: "全部消息" carries an empty string, which the model
    // takes as no filter by message.
    model_->setFilter(message_->currentData().toString(), onlyBad_->isChecked());
}

void FramesPanel::showAnswers()
{
    // The messages that await answers, each a row; their figures add up:
    // sent = answered + late + timed out + pending.
    std::vector<const FrameAnswers::Figures *> shown;
    const Protocol *p = index_->protocol();
    // Figures and message definitions share their numbering, so m serves both. Without a protocol
    // the loop doesn't run, and the table below ends up with no rows and hidden. The pointers
    // collected refer into the answers' own vector and serve only within this call.
    for (std::size_t m = 0; p && m < answers_->figures().size(); ++m)
        if (p->messageDefinitions()[m].expect)
            shown.push_back(&answers_->figures()[m]);
    answersTable_->setRowCount(int(shown.size()));
    for (int r = 0; r < int(shown.size()); ++r) {
        const FrameAnswers::Figures &f = *shown[std::size_t(r)];
        // percentile() gives -1 when there are no answers in time, shown as a dash.
        const auto ms = [](qint64 v) { return v < 0 ? QStringLiteral("-") : QString::number(v); };
        const QString cells[] = {f.name,
                                 QString::number(f.sent),
                                 QString::number(f.answered),
                                 QString::number(f.late),
                                 QString::number(f.timedOut),
                                 QString::number(f.pending),
                                 ms(f.percentile(50)),
                                 ms(f.percentile(99))};
        for (int c = 0; c < 8; ++c) {
            // Items from an earlier call are reused and only their text changes; a cell gets a new
            // item the first time its row appears, and the table then owns it.
            auto *item = answersTable_->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                answersTable_->setItem(r, c, item);
            }
            item->setText(cells[c]);
        }
    }
    // As tall as its rows, the frames keep the rest.
    int height = answersTable_->horizontalHeader()->height() + 2 * answersTable_->frameWidth();
    for (int r = 0; r < answersTable_->rowCount(); ++r)
        height += answersTable_->rowHeight(r);
    // Past 160 pixels the table scrolls instead of growing. A header and frame of 27 with three
    // rows of 30 give 117; with six rows the sum is 207 and the height stays 160.
    answersTable_->setFixedHeight(std::min(height, 160));
    answersTable_->setVisible(byFrame_->isChecked() && !shown.empty());
}
