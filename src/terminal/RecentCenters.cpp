/*
 * Keeps a short list of "address:port" strings in a model that feeds the completer, with a copy in
 * the settings. remember() puts a center at the front, typing or Down in the address field opens
 * the popup, and choose() splits the picked entry back into the two fields.
 */
#include "RecentCenters.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>
#include <QStringListModel>

namespace {
const QString kKey = QStringLiteral("connection/recentCenters");
}

RecentCenters::RecentCenters(QLineEdit *address, QLineEdit *port, QObject *parent)
    : QObject(parent), address_(address), port_(port),
      model_(new QStringListModel(QSettings().value(kKey).toStringList(), this)),
      completer_(new QCompleter(model_, this))
{
    completer_->setObjectName(QStringLiteral("recentCenters"));
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->setModelSorting(QCompleter::UnsortedModel); // most recent first
    completer_->setWidget(address_);
    completer_->popup()->setAccessibleName(QStringLiteral("最近连接的中心"));
    // Not the field's own completer: a choice gives two fields, not one text.
    connect(address_, &QLineEdit::textEdited, this, [this](const QString &text) {
        // textEdited comes only from the operator's typing, so the setText() in choose() does not
        // open the list again.
        completer_->setCompletionPrefix(text);
        if (!text.isEmpty() && completer_->completionCount() > 0)
            completer_->complete();
        else
            completer_->popup()->hide();
    });
    connect(completer_, qOverload<const QString &>(&QCompleter::activated), this,
            &RecentCenters::choose);
    address_->installEventFilter(this);
    address_->setToolTip(QStringLiteral("按 ↓ 选择最近连接的中心"));
}

QStringList RecentCenters::centers() const
{
    return model_->stringList();
}

void RecentCenters::remember(const QString &address, const QString &port)
{
    const QString center = address.trimmed() + QLatin1Char(':') + port.trimmed();
    QStringList list = model_->stringList();
    // Removing first moves a known center to the front instead of listing it twice. The comparison
    // is exact, so a different letter case makes another entry.
    list.removeAll(center);
    list.prepend(center);
    while (list.size() > kKept)
        list.removeLast();
    model_->setStringList(list);
    QSettings().setValue(kKey, list);
}

void RecentCenters::choose(const QString &center)
{
    // The port follows the last colon, so an address with colons stays whole: "::1:8080" gives
    // "::1" and "8080".
    const qsizetype colon = center.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    address_->setText(center.left(colon));
    port_->setText(center.mid(colon + 1));
}

bool RecentCenters::eventFilter(QObject *watched, QEvent *event)
{
    // With the popup already open or nothing to list, Down keeps its usual handling.
    if (watched == address_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down && !completer_->popup()->isVisible() &&
        model_->rowCount() > 0) {
        // An empty prefix matches every entry, whatever the field holds.
        completer_->setCompletionPrefix(QString());
        completer_->complete();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
