#pragma once

#include <QAccessibleWidget>
#include <QPointer>
#include <vector>

class SessionTable;

// The session's table for assistive technology: a list whose items are the
// rows in sight, each named by its time, direction and content. Scrolling
// changes what each item reads, as it changes what is drawn.
class SessionTableAccessible : public QAccessibleWidget
{
public:
    explicit SessionTableAccessible(SessionTable *table);
    ~SessionTableAccessible() override;

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *focusChild() const override;

    SessionTable *table() const;

    // Installs the factory that gives every SessionTable this interface.
    static void install();

private:
    mutable std::vector<QAccessible::Id> rows_; // one per place in sight, made when first asked
};
