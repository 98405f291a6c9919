#pragma once

#include <QObject>
#include <QStringList>

class QLineEdit;
class QListView;
class QWidget;
class QStringListModel;

// The centers connected to lately, most recent first and remembered between
// runs, offered by the address field as "address:port": typing (or Down in
// the field) lists them, Down/Up and Enter or a click choose one, which fills
// the address and the port.
//
// The list is a window that takes neither focus nor the mouse: the field
// keeps the keyboard and a click elsewhere goes where it was aimed (a popup
// would take that click to close itself, and the field would keep the
// focus). Unlike a popup it is part of the accessible tree: a screen reader
// reads its entries and hears the one the keys move to.
class RecentCenters : public QObject
{
    Q_OBJECT
public:
    static constexpr int kKept = 8;

    RecentCenters(QLineEdit *address, QLineEdit *port, QObject *parent = nullptr);
    ~RecentCenters() override;

    QStringList centers() const;
    // The list as shown: the remembered centers that start with the typed text.
    QListView *list() const { return list_; }

    // A link to this center was made.
    void remember(const QString &address, const QString &port);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void offer(const QString &typed);
    void showMatching(const QString &typed);
    void hideList();
    void moveCurrent(int step);
    void choose(const QString &center);
    bool keyPressed(int key);

    QLineEdit *address_;
    QLineEdit *port_;
    QWidget *window_; // the field's, whose moves and hiding close the list
    QStringList centers_;
    QStringListModel *shown_;
    QListView *list_;
};
