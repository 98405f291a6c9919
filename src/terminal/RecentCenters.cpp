/*
 * Keeps a short list of "address:port" strings in the settings and shows those matching the
 * field's text in a frameless window under it. Typing reaches showMatching() through offer(), and
 * Down on a closed list reaches it through the event filter. The keyboard stays with the field, so
 * keys for the open list are caught in eventFilter() and passed to keyPressed(), which moves the
 * current row or hands its text to choose(). While the list shows, the filter also sits on the
 * application, and hideList() takes it off again.
 */
#include "RecentCenters.h"

#include "../platform/SettingsWrite.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QSettings>
#include <QStringListModel>

#include <algorithm>

namespace {
const QString kKey = QStringLiteral("connection/recentCenters");
}

// The window to watch is looked up once, here, so the field must already be in its final window.
RecentCenters::RecentCenters(QLineEdit *address, QLineEdit *port, QObject *parent)
    : QObject(parent), address_(address), port_(port), window_(address->window()),
      centers_(QSettings().value(kKey).toStringList()), shown_(new QStringListModel(this)),
      list_(new QListView)
{
    list_->setObjectName(QStringLiteral("recentCenters"));
    list_->setAccessibleName(QStringLiteral("最近连接的中心"));
    // A tool tip's kind of window: no grab, no focus, no frame from the
    // window manager; it stays above the window it belongs to.
    list_->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    list_->setAttribute(Qt::WA_ShowWithoutActivating);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setUniformItemSizes(true);
    list_->setModel(shown_);
    list_->setFont(address_->font());
    connect(list_, &QListView::clicked, this,
            [this](const QModelIndex &index) { choose(index.data().toString()); });
    // Not the field's own completer: a choice gives two fields, not one text.
    connect(address_, &QLineEdit::textEdited, this, &RecentCenters::offer);
    address_->installEventFilter(this);
    window_->installEventFilter(this);
    address_->setToolTip(QStringLiteral("按 ↓ 选择最近连接的中心"));
}

RecentCenters::~RecentCenters()
{
    delete list_; // a window of its own, not a child of the field's
}

QStringList RecentCenters::centers() const
{
    return centers_;
}

void RecentCenters::remember(const QString &address, const QString &port)
{
    const QString center = address.trimmed() + QLatin1Char(':') + port.trimmed();
    // Taking out an equal entry first moves a repeated center to the front: with A, B, C kept,
    // remembering C gives C, A, B. A ninth distinct center pushes out the oldest.
    centers_.removeAll(center);
    centers_.prepend(center);
    while (centers_.size() > kKept)
        centers_.removeLast();
    SettingsWrite::write(kKey, centers_, QStringLiteral("最近连接的中心"));
}

void RecentCenters::offer(const QString &typed)
{
    if (typed.isEmpty()) {
        hideList();
        return;
    }
    showMatching(typed);
}

void RecentCenters::showMatching(const QString &typed)
{
    QStringList matching;
    // An empty text is a prefix of every entry, so it lists them all; the matches stay most recent
    // first.
    for (const QString &center : centers_)
        if (center.startsWith(typed, Qt::CaseInsensitive))
            matching << center;
    if (matching.isEmpty()) {
        hideList();
        return;
    }
    shown_->setStringList(matching);
    // Nothing is current after a refill, so Enter belongs to the field until an arrow key picks a
    // row.
    list_->setCurrentIndex(QModelIndex());
    list_->clearSelection();
    const int frame = 2 * list_->frameWidth();
    const int width = std::max(address_->width(), list_->sizeHintForColumn(0) + frame + 8);
    list_->resize(width, int(matching.size()) * list_->sizeHintForRow(0) + frame);
    list_->move(address_->mapToGlobal(QPoint(0, address_->height())));
    if (!list_->isVisible())
        qApp->installEventFilter(this); // a press anywhere else closes it
    list_->show();
    list_->raise();
}

void RecentCenters::hideList()
{
    qApp->removeEventFilter(this);
    list_->hide();
}

void RecentCenters::moveCurrent(int step)
{
    const int rows = shown_->rowCount();
    // With three rows and none current, Down gives row 0; Down on row 2 gives 3, held at 2. Up on
    // row 0 gives -1, which clears the choice, and Up with none current leaves it so.
    int row =
        list_->currentIndex().isValid() ? list_->currentIndex().row() + step : (step > 0 ? 0 : -1);
    if (row >= rows)
        row = rows - 1;
    if (row < 0) {
        list_->setCurrentIndex(QModelIndex());
        list_->clearSelection();
        return;
    }
    const QModelIndex index = shown_->index(row, 0);
    list_->setCurrentIndex(index);
    list_->scrollTo(index);
}

void RecentCenters::choose(const QString &center)
{
    hideList();
    // Split at the last colon, so an address that itself contains colons stays whole.
    const qsizetype colon = center.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    // setText() does not emit textEdited, so filling the field does not open the list again.
    address_->setText(center.left(colon));
    port_->setText(center.mid(colon + 1));
}

// True when the key was the list's.
bool RecentCenters::keyPressed(int key)
{
    if (!list_->isVisible()) {
        if (key != Qt::Key_Down || centers_.isEmpty())
            return false;
        showMatching(QString()); // Down lists them all
        // Down is consumed only if the list really opened.
        return list_->isVisible();
    }
    switch (key) {
    case Qt::Key_Down:
        moveCurrent(1);
        return true;
    case Qt::Key_Up:
        moveCurrent(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With no row current, Enter closes the list and still goes on to the field.
        if (!list_->currentIndex().isValid()) {
            hideList();
            return false;
        }
        choose(list_->currentIndex().data().toString());
        return true;
    case Qt::Key_Escape:
        hideList();
        return true;
    default:
        return false;
    }
}

bool RecentCenters::eventFilter(QObject *watched, QEvent *event)
{
    // A press outside the list closes it, and goes on where it was aimed.
    if (event->type() == QEvent::MouseButtonPress && list_->isVisible()) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // A press on the list's own viewport has list_ as its window and must not close it, or the
        // click could not choose.
        if (widget && widget->window() != list_)
            hideList();
    }
    if (watched == address_) {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (keyPressed(static_cast<QKeyEvent *>(event)->key()))
                return true;
            break;
        case QEvent::ShortcutOverride: {
            // Escape and Enter belong to the open list, not to a shortcut of the window.
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (list_->isVisible() &&
                (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)) {
                // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which
                // keyPressed() then handles.
                event->accept();
                return true;
            }
            break;
        }
        // The list has no focus policy, so clicking it does not cause this FocusOut and the choice
        // still arrives.
        case QEvent::FocusOut:
        case QEvent::Hide:
            hideList();
            break;
        default:
            break;
        }
    } else if (watched == window_) {
        switch (event->type()) {
        // The list was placed in screen coordinates when shown and would not follow the field.
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Hide:
        case QEvent::WindowDeactivate:
            hideList();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
