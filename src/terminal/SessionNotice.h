#pragma once

#include <QObject>
#include <QString>
#include <map>

// The words about the session the foot bar shows beside the link's: each
// part (the log, a pause, what never left) set by its owner, joined in a
// fixed order.
class SessionNotice : public QObject
{
    Q_OBJECT
public:
    enum class Part { Undelivered, Paused, Log };

    using QObject::QObject;

    void set(Part part, const QString &text);
    QString part(Part part) const;
    QString text() const;

signals:
    void changed(const QString &text);

private:
    std::map<Part, QString> parts_;
};
