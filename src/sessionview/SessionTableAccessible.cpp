/*
 * Presents the table to screen readers as a list whose children are the rows in sight. A child
 * stands for a place on the screen and works out its row from the table's current top row at each
 * call, so the same few objects serve however far the table scrolls. SessionTableAccessible makes
 * them on demand, registers them with QAccessible and keeps their ids until it is destroyed. The
 * factory has to be installed before Qt first asks for the table's interface, which the table's
 * constructor sees to.
 */
#include "SessionTableAccessible.h"

#include "SessionModel.h"
#include "SessionTable.h"

#include <QWidget>

namespace {

class RowAccessible : public QAccessibleInterface
{
public:
    RowAccessible(SessionTable *table, int place) : table_(table), place_(place) {}

    // A place can lie below the last row, for instance after a reset to fewer rows.
    bool isValid() const override { return table_ && row() < table_->model()->rowCount(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return table_ ? table_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override
    {
        return table_ ? QAccessible::queryAccessibleInterface(table_) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value))
            return {};
        const QModelIndex index = table_->model()->index(row(), 0);
        return table_->model()->data(index, Qt::AccessibleTextRole).toString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!table_)
            return {};
        QWidget *vp = table_->viewport();
        // Assistive tools expect screen coordinates, so the place is mapped from the viewport.
        const QPoint origin = vp->mapToGlobal(QPoint(0, place_ * table_->rowHeight()));
        return {origin, QSize(vp->width(), table_->rowHeight())};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!table_)
            return s;
        s.selectable = true;
        s.focusable = true;
        const int r = row();
        s.selected = r >= table_->selectionFirst() && r <= table_->selectionLast();
        s.focused = table_->hasFocus() && r == table_->currentRow();
        return s;
    }

private:
    // Place 3 is row 103 with top row 100, and row 203 once the top is 200.
    int row() const { return table_ ? table_->topRow() + place_ : -1; }

    // Becomes null when the table is destroyed, which the methods here test for before using it.
    QPointer<SessionTable> table_;
    int place_;
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // The cast relies on the class name matching. For other classes null lets Qt try its other
    // factories.
    if (className == QLatin1String("SessionTable") && object && object->isWidgetType())
        return new SessionTableAccessible(static_cast<SessionTable *>(object));
    return nullptr;
}

} // namespace

SessionTableAccessible::SessionTableAccessible(SessionTable *table)
    : QAccessibleWidget(table, QAccessible::List, table->accessibleName())
{
}

SessionTableAccessible::~SessionTableAccessible()
{
    // Registered interfaces belong to QAccessible's cache, so they are deleted by id, not
    // directly.
    for (const QAccessible::Id id : rows_)
        QAccessible::deleteAccessibleInterface(id);
}

SessionTable *SessionTableAccessible::table() const
{
    return static_cast<SessionTable *>(widget());
}

int SessionTableAccessible::childCount() const
{
    SessionTable *t = table();
    // Near the end fewer rows remain than fit: 100 rows with top row 95 and 10 in sight give 5.
    return std::clamp(t->model()->rowCount() - t->topRow(), 0, t->rowsInSight());
}

QAccessibleInterface *SessionTableAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    // Fills up in order, so that rows_[i] has place i: asking for child 4 first makes places 0 to
    // 4. Objects made earlier stay when fewer rows are in sight.
    while (static_cast<int>(rows_.size()) <= index) {
        auto *row = new RowAccessible(table(), static_cast<int>(rows_.size()));
        rows_.push_back(QAccessible::registerAccessibleInterface(row));
    }
    return QAccessible::accessibleInterface(rows_[static_cast<std::size_t>(index)]);
}

int SessionTableAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (QAccessible::accessibleInterface(rows_[i]) == child)
            return static_cast<int>(i);
    return -1;
}

QAccessibleInterface *SessionTableAccessible::focusChild() const
{
    SessionTable *t = table();
    if (!t->hasFocus() || t->currentRow() < 0)
        return nullptr;
    // Null when the current row is scrolled out of sight, as child() refuses the number.
    return child(t->currentRow() - t->topRow());
}

void SessionTableAccessible::install()
{
    // Each table calls this, but the factory is wanted only once per process.
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(factory);
        installed = true;
    }
}
