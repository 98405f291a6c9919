/*
 * Builds the session window and connects its controls to the model, the table, the search and the
 * frames panel. A timer refreshes the model and the panel with what the record has gained. Changes
 * in the option boxes go through applyOptions() to the model; a search goes from startSearch() to
 * a thread of its own and comes back in searchFinished(), which hands the hits to the model and
 * moves to the first match. match_ holds the current match's index in the search result, or -1
 * while there is none.
 */
#include "SessionView.h"

#include "../framesview/FramesPanel.h"
#include "SessionFigures.h"
#include "SessionModel.h"
#include "SessionSearch.h"
#include "SessionTable.h"
#include "SessionTableAccessible.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QKeyEvent>
#include <QShortcut>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The name serves both as tooltip and as what a screen reader says, since no label is tied to the
// box.
QComboBox *choices(QWidget *parent, const QString &name, const QStringList &items)
{
    auto *box = new QComboBox(parent);
    box->addItems(items);
    box->setAccessibleName(name);
    box->setToolTip(name);
    return box;
}

} // namespace

// Qt::Window makes this a window of its own even when it has a parent. figures may be null: the
// line at the foot then stays empty.
SessionView::SessionView(const SessionRecord &record, SessionFigures *figures, QWidget *parent)
    : QWidget(parent, Qt::Window), model_(new SessionModel(record, this)),
      table_(new SessionTable(model_, this)), search_(new SessionSearch(record, this)),
      figures_(figures), refresh_(new QTimer(this)), frames_(new FramesPanel(record, this))
{
    SessionTableAccessible::install();
    setObjectName(QStringLiteral("SessionView"));
    setWindowTitle(QStringLiteral("会话记录"));
    resize(900, 520);

    // The order of the items carries meaning: applyOptions() takes item 1 as hex and casts the
    // index of the next two boxes to TimeMode and RowFilter, so their items have to keep the order
    // of those enums.
    form_ = choices(this, QStringLiteral("内容显示为"), {QStringLiteral("文本"), QStringLiteral("16进制")});
    time_ = choices(this, QStringLiteral("时间显示为"),
                    {QStringLiteral("时刻"), QStringLiteral("距上一行"), QStringLiteral("距上次发送")});
    filter_ = choices(this, QStringLiteral("显示方向"),
                      {QStringLiteral("收发"), QStringLiteral("只看收"), QStringLiteral("只看发")});
    follow_ = new QPushButton(QStringLiteral("跟随最新"), this);
    follow_->setCheckable(true);
    // Matches the table, which starts out following; set before the signals are connected.
    follow_->setChecked(true);
    auto *copy = new QPushButton(QStringLiteral("复制所选行"), this);
    auto *find = new QPushButton(QStringLiteral("查找…"), this);

    auto *options = new QHBoxLayout;
    options_ = options;
    options->addWidget(new QLabel(QStringLiteral("内容"), this));
    options->addWidget(form_);
    options->addWidget(new QLabel(QStringLiteral("时间"), this));
    options->addWidget(time_);
    options->addWidget(new QLabel(QStringLiteral("方向"), this));
    options->addWidget(filter_);
    options->addWidget(follow_);
    options->addStretch();
    options->addWidget(copy);
    options->addWidget(find);
    // The panel makes its own widgets and this view places them; the same goes for those added to
    // the main layout below.
    options->addWidget(frames_->protocolButton());
    options->addWidget(frames_->reloadButton());
    options->addWidget(frames_->protocolLabel());
    options->addWidget(frames_->framesToggle());

    searchBar_ = new QWidget(this);
    searchText_ = new QLineEdit(searchBar_);
    searchText_->setAccessibleName(QStringLiteral("查找内容"));
    searchText_->setObjectName(QStringLiteral("searchText"));
    searchKind_ = choices(searchBar_, QStringLiteral("查找方式"), {QStringLiteral("文本"), QStringLiteral("16进制")});
    ignoreCase_ = new QCheckBox(QStringLiteral("不区分大小写"), searchBar_);
    searchDirection_ = choices(searchBar_, QStringLiteral("查找方向"),
                               {QStringLiteral("在接收中"), QStringLiteral("在发送中")});
    find_ = new QPushButton(QStringLiteral("查找"), searchBar_);
    cancel_ = new QPushButton(QStringLiteral("取消"), searchBar_);
    previous_ = new QPushButton(QStringLiteral("上一个"), searchBar_);
    next_ = new QPushButton(QStringLiteral("下一个"), searchBar_);
    progress_ = new QProgressBar(searchBar_);
    progress_->setRange(0, 1000);
    progress_->setAccessibleName(QStringLiteral("查找进度"));
    progress_->setMaximumWidth(120);
    searchStatus_ = new QLabel(searchBar_);
    searchStatus_->setObjectName(QStringLiteral("searchStatus"));
    searchStatus_->setTextFormat(Qt::PlainText);
    // Two rows: the controls keep their places whatever the message says,
    // and fit a narrow window; the progress and the message go below.
    auto *rows = new QVBoxLayout(searchBar_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    auto *bar = new QHBoxLayout;
    for (QWidget *w : std::initializer_list<QWidget *>{searchText_, searchKind_, ignoreCase_, searchDirection_, find_,
                                                       cancel_, previous_, next_})
        bar->addWidget(w);
    bar->setStretch(0, 1);
    auto *state = new QHBoxLayout;
    state->addWidget(progress_);
    state->addWidget(searchStatus_, 1);
    rows->addLayout(bar);
    rows->addLayout(state);
    // The hint fits the field: a short one for each way of searching.
    const auto hint = [this](int kind) {
        searchText_->setPlaceholderText(kind == 0 ? QStringLiteral("要查找的文本")
                                                  : QStringLiteral("如 7E 01 ?? 02"));
    };
    hint(0);
    searchText_->setMinimumWidth(
        searchText_->fontMetrics().horizontalAdvance(QStringLiteral("如 7E 01 ?? 02")) + 24);
    connect(searchKind_, &QComboBox::currentIndexChanged, this, hint);
    searchBar_->hide();
    // Goes on in startSearch() and off in searchFinished(), so it can be pressed just while a
    // search runs.
    cancel_->setEnabled(false);
    progress_->hide();

    figuresLine_ = new QLabel(this);
    figuresLine_->setObjectName(QStringLiteral("SessionFiguresLine"));
    figuresLine_->setAccessibleName(QStringLiteral("会话统计"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(options);
    layout->addWidget(frames_->errorLabel());
    layout->addWidget(frames_->filterBar());
    layout->addWidget(searchBar_);
    layout->addWidget(table_, 1);
    layout->addWidget(frames_->table(), 1);
    layout->addWidget(frames_->answersTable());
    layout->addWidget(figuresLine_);
    layout->addWidget(frames_->countsLine());
    // The rows and the frames take turns: the table of rows hides while the frames are shown.
    connect(frames_, &FramesPanel::framesShown, table_, [this](bool shown) { table_->setVisible(!shown); });

    auto apply = [this] { applyOptions(); };
    connect(form_, &QComboBox::currentIndexChanged, this, apply);
    connect(time_, &QComboBox::currentIndexChanged, this, apply);
    connect(filter_, &QComboBox::currentIndexChanged, this, apply);
    connect(follow_, &QPushButton::toggled, table_, &SessionTable::setFollowing);
    // The button and the table set each other. The exchange ends by itself, because setChecked()
    // with the state the button already has emits no toggled().
    connect(table_, &SessionTable::followingChanged, follow_, &QPushButton::setChecked);
    connect(copy, &QPushButton::clicked, table_, &SessionTable::copy);
    connect(find, &QPushButton::clicked, this, &SessionView::showSearchBar);
    connect(find_, &QPushButton::clicked, this, &SessionView::startSearch);
    connect(searchText_, &QLineEdit::returnPressed, this, &SessionView::startSearch);
    connect(cancel_, &QPushButton::clicked, search_, &SessionSearch::cancel);
    connect(next_, &QPushButton::clicked, this, &SessionView::nextMatch);
    connect(previous_, &QPushButton::clicked, this, &SessionView::previousMatch);
    // The bar runs to 1000, so a search a quarter done gives 250. The product is 64-bit, which
    // large records need; a total of 0 shows a full bar.
    connect(search_, &SessionSearch::progress, this, [this](qint64 done, qint64 total) {
        progress_->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 1000);
    });
    connect(search_, &SessionSearch::finished, this, &SessionView::searchFinished);
    // Hex bytes have no letter case, so the box applies to text searches.
    connect(searchKind_, &QComboBox::currentIndexChanged, this,
            [this](int i) { ignoreCase_->setEnabled(i == 0); });

    auto *findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, &SessionView::showSearchBar);
    // Find next and previous are keys of the view itself (event(), keyPressEvent()).

    connect(refresh_, &QTimer::timeout, model_, &SessionModel::refresh);
    // Qt calls slots in the order they were connected, so on each tick the model takes in new rows
    // before the frames panel does its part.
    connect(refresh_, &QTimer::timeout, frames_, &FramesPanel::refresh);
    refresh_->start(100);
    if (figures_) {
        connect(figures_, &SessionFigures::changed, this,
                [this] { figuresLine_->setText(figures_->text(false)); });
        figuresLine_->setText(figures_->text(false));
    }
    setTabOrder(form_, time_);
    setTabOrder(time_, filter_);
    setTabOrder(filter_, follow_);
    setTabOrder(follow_, copy);
    setTabOrder(copy, find);
    setTabOrder(find, frames_->protocolButton());
    setTabOrder(frames_->protocolButton(), frames_->reloadButton());
    setTabOrder(frames_->reloadButton(), frames_->framesToggle());
    setTabOrder(frames_->framesToggle(), table_);
    lastInTabs_ = frames_->framesToggle();
    table_->setFocus();
}

SessionView::~SessionView() = default;

QToolButton *SessionView::addCommand(QAction *action)
{
    // The button is a child of this view, while ownership of the action stays where it was.
    auto *button = new QToolButton(this);
    button->setDefaultAction(action);
    // Read without its mnemonic: "运行场景(&S)…" is "运行场景…".
    button->setAccessibleName(action->text().remove(QRegularExpression(QStringLiteral("\\(&.\\)"))).remove(QLatin1Char('&')));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    options_->addWidget(button);
    // Puts the button between the last one and the table: after commands A and B the chain runs
    // frames toggle, A, B, table.
    setTabOrder(lastInTabs_, button);
    setTabOrder(button, table_);
    lastInTabs_ = button;
    return button;
}

void SessionView::setProtocolControl(ProtocolControl *protocol)
{
    frames_->setControl(protocol);
}

void SessionView::setRefreshInterval(int ms)
{
    refresh_->setInterval(ms);
}

void SessionView::applyOptions()
{
    SessionModel::Options o;
    o.hex = form_->currentIndex() == 1;
    o.time = static_cast<RowText::TimeMode>(time_->currentIndex());
    o.filter = static_cast<RowFilter>(filter_->currentIndex());
    // The rows in sight stay in sight, when they are rows under the new options too.
    const int top = table_->topRow();
    const SessionModel::Row *row = model_->row(top);
    // Copied out before setOptions(), which drops the blocks that the row pointer leads into.
    const qint64 offset = row ? row->offset : -1;
    const bool follow = table_->following();
    model_->setOptions(o);
    if (!follow && offset >= 0) {
        const qint64 b = model_->record().blockAtOrBefore(o.filter, offset);
        if (b >= 0)
            table_->setCurrentRow(static_cast<int>(b * SessionRecord::kRowsPerCheckpoint));
    }
}

void SessionView::showSearchBar()
{
    searchBar_->show();
    searchText_->setFocus();
    searchText_->selectAll();
}

void SessionView::startSearch()
{
    QString error;
    const std::optional<SearchPattern> pattern =
        searchKind_->currentIndex() == 0
            ? SearchPattern::fromText(searchText_->text(), ignoreCase_->isChecked(), &error)
            : SearchPattern::fromHex(searchText_->text(), &error);
    if (!pattern) {
        // The marks of an earlier search would answer a question no longer asked.
        match_ = -1;
        model_->setHits(nullptr);
        searchStatus_->setText(error);
        return;
    }
    // The old marks go now and not at the end, so the rows show none while the new search runs.
    match_ = -1;
    model_->setHits(nullptr);
    progress_->setValue(0);
    progress_->show();
    cancel_->setEnabled(true);
    searchStatus_->setText(QStringLiteral("正在查找…"));
    // Returns while the search goes on in its own thread; searchFinished() takes the result. Item
    // 1 of the direction box means the sent bytes.
    search_->start(*pattern, searchDirection_->currentIndex() == 1);
}

void SessionView::searchFinished()
{
    progress_->hide();
    cancel_->setEnabled(false);
    const SearchResult &r = search_->result();
    // A cancelled or failed search sets no marks: startSearch() cleared the old ones, and both
    // cases return before setHits().
    if (r.cancelled) {
        searchStatus_->setText(QStringLiteral("已取消"));
        return;
    }
    if (!r.error.isEmpty()) {
        searchStatus_->setText(QStringLiteral("读取记录失败：%1").arg(r.error));
        return;
    }
    // The model shares ownership of the hit list, so the hits are not copied and stay alive for as
    // long as it marks them.
    model_->setHits(r.hits);
    if (r.matches == 0) {
        searchStatus_->setText(QStringLiteral("未找到"));
        return;
    }
    const QString kept = r.matches > qint64(r.starts.size())
                             ? QStringLiteral("（可跳转前 %1 处）").arg(r.starts.size())
                             : QString();
    searchStatus_->setText(QStringLiteral("共 %1 处%2").arg(r.matches).arg(kept));
    goToMatch(0);
}

void SessionView::goToMatch(int index)
{
    const SearchResult &r = search_->result();
    if (r.starts.empty())
        return;
    const int count = static_cast<int>(r.starts.size());
    // Wraps round at both ends, also for a negative index, where % gives a negative remainder:
    // with 5 kept, -1 becomes (-1 + 5) % 5 = 4, the last, and 5 becomes 0.
    match_ = (index % count + count) % count;
    const int row = model_->rowOfEntry(r.starts[static_cast<std::size_t>(match_)]);
    // Counts from 1 against the total number of matches, while stepping goes through the kept
    // ones: with 1,500,000 matches, number 1,000,000 is followed by number 1.
    QString where = QStringLiteral("第 %1/%2 处").arg(match_ + 1).arg(r.matches);
    if (row < 0)
        where += QStringLiteral("（不在所显示的方向中）");
    searchStatus_->setText(where);
    // The match counts as current even when the filter hides its row; the table then stays where
    // it is.
    if (row >= 0) {
        // Following ends first, or the next new rows would scroll the match out of sight again.
        table_->setFollowing(false);
        table_->setCurrentRow(row);
    }
}

void SessionView::nextMatch()
{
    goToMatch(match_ + 1);
}

void SessionView::previousMatch()
{
    goToMatch(match_ - 1);
}

bool SessionView::event(QEvent *event)
{
    // Qt sends ShortcutOverride before it looks for a shortcut with the key. Accepting it makes Qt
    // deliver an ordinary key press, which keyPressEvent() handles.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::FindNext) || key->matches(QKeySequence::FindPrevious)) {
            key->accept(); // no shortcut takes it: it comes as a key press
            return true;
        }
    }
    return QWidget::event(event);
}

void SessionView::keyPressEvent(QKeyEvent *event)
{
    // Gets the keys that event() claimed and those a focused child left unhandled; other keys go
    // on to QWidget.
    if (event->matches(QKeySequence::FindNext))
        nextMatch();
    else if (event->matches(QKeySequence::FindPrevious))
        previousMatch();
    else
        QWidget::keyPressEvent(event);
}
