#pragma once

#include <QObject>
#include <QStringList>

class QCompleter;
class QLineEdit;
class QStringListModel;

// The centers connected to lately, most recent first and remembered between
// runs, offered by the address field as "address:port": typing (or Down in
// the field) lists them, and a choice fills the address and the port.
class RecentCenters : public QObject
{
    Q_OBJECT
public:
    static constexpr int kKept = 8;

    RecentCenters(QLineEdit *address, QLineEdit *port, QObject *parent = nullptr);

    QStringList centers() const;
    QCompleter *completer() const { return completer_; }

    // A link to this center was made.
    void remember(const QString &address, const QString &port);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void choose(const QString &center);

    QLineEdit *address_;
    QLineEdit *port_;
    QStringListModel *model_;
    QCompleter *completer_;
};
