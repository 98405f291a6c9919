#pragma once

#include "../frames/Parsed.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>
#include <optional>

struct Command
{
    QString name;
    QString templateText;
    bool operator==(const Command &) const = default;
};

// "常用命令": named templates in the operator's order. Every command in it
// parses: additions, edits and imports are checked before they change it.
class CommandLibrary : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const QVector<Command> &commands() const { return commands_; }
    int size() const { return int(commands_.size()); }

    // Each answers why it refused (nothing changed), or nothing.
    std::optional<QString> add(const Command &command);
    std::optional<QString> replace(int index, const Command &command);
    void remove(int index);
    void move(int from, int to);

    // The count for the command's next send ({cnt}); counted on once it went out.
    quint64 counter(int index) const { return counters_[index]; }
    void countSent(int index) { ++counters_[index]; }

    // A file another engineer can import.
    QByteArray toJson() const;
    // Adds the commands of a library file at the end; a file that is not a
    // library, or holds a command that does not parse, changes nothing.
    std::optional<QString> importJson(const QByteArray &json);
    // The whole library from a file of the same form (the remembered one).
    std::optional<QString> restoreJson(const QByteArray &json);

    static std::optional<QString> check(const Command &command);

signals:
    void changed();

private:
    static std::optional<QString> parseFile(const QByteArray &json, QVector<Command> &out);

    QVector<Command> commands_;
    QVector<quint64> counters_;
};
