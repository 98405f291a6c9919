/*
 * Keeps two parallel lists, the commands and a send count for each, and edits them together so
 * that one index serves both. Additions, replacements and both ways of reading JSON go through
 * check, which parses the template, before either list is touched. parseFile fills a separate list
 * first, so a file refused halfway leaves the library as it was; importing appends that list,
 * restoring puts it in place of the old one. changed() goes out only once both lists agree again.
 */
#include "CommandLibrary.h"

#include "../frames/FrameTemplate.h"
#include "SendPort.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kFormat = QStringLiteral("velkor-commands");

} // namespace

// The parser's position counts from 0 and the shown one from 1: an error at position 0 is reported
// as character 1.
QString describeError(const TemplateError &error)
{
    return QStringLiteral("第 %1 个字符：%2").arg(error.position + 1).arg(error.reason);
}

std::optional<QString> CommandLibrary::check(const Command &command)
{
    if (command.name.trimmed().isEmpty())
        return QStringLiteral("名称为空");
    const auto parsed = FrameTemplate::parse(command.templateText);
    if (!parsed)
        return QStringLiteral("模板%1").arg(describeError(parsed.error()));
    return std::nullopt;
}

std::optional<QString> CommandLibrary::add(const Command &command)
{
    if (auto why = check(command))
        return why;
    commands_.append(command);
    counters_.append(0);
    emit changed();
    return std::nullopt;
}

std::optional<QString> CommandLibrary::replace(int index, const Command &command)
{
    if (index < 0 || index >= size())
        return QStringLiteral("没有选中命令");
    if (auto why = check(command))
        return why;
    // A different template starts its count at 0 again; a mere change of name keeps it.
    if (commands_[index].templateText != command.templateText)
        counters_[index] = 0;
    commands_[index] = command;
    emit changed();
    return std::nullopt;
}

void CommandLibrary::remove(int index)
{
    if (index < 0 || index >= size())
        return;
    commands_.removeAt(index);
    counters_.removeAt(index);
    emit changed();
}

void CommandLibrary::move(int from, int to)
{
    if (from < 0 || from >= size() || to < 0 || to >= size() || from == to)
        return;
    // Moving 0 to 2 in A, B, C gives B, C, A; the counts take the same path, so each stays with
    // its command.
    commands_.move(from, to);
    counters_.move(from, to);
    emit changed();
}

QByteArray CommandLibrary::toJson() const
{
    QJsonArray list;
    for (const Command &c : commands_)
        list.append(QJsonObject{{QStringLiteral("name"), c.name},
                                {QStringLiteral("template"), c.templateText}});
    const QJsonObject file{{QStringLiteral("format"), kFormat},
                           {QStringLiteral("version"), 1},
                           {QStringLiteral("commands"), list}};
    return QJsonDocument(file).toJson(QJsonDocument::Indented);
}

// On a refusal, out may already hold the commands read before the bad one, so callers pass a
// scratch list and drop it.
std::optional<QString> CommandLibrary::parseFile(const QByteArray &json, QVector<Command> &out)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("文件不是 JSON（第 %1 字节：%2）")
            .arg(error.offset + 1)
            .arg(error.errorString());
    const QJsonObject file = doc.object();
    if (!doc.isObject() || file.value(QStringLiteral("format")).toString() != kFormat)
        return QStringLiteral("文件不是常用命令库（缺少 \"format\": \"%1\"）").arg(kFormat);
    // A missing or non-numeric version reads as 0 and is refused here too.
    if (file.value(QStringLiteral("version")).toInt() != 1)
        return QStringLiteral("常用命令库的版本无法识别");
    const QJsonValue list = file.value(QStringLiteral("commands"));
    if (!list.isArray())
        return QStringLiteral("常用命令库缺少命令列表 \"commands\"");
    // Counts from 1, for the messages: the first entry is command 1.
    int n = 0;
    for (const QJsonValue &v : list.toArray()) {
        ++n;
        const QJsonObject o = v.toObject();
        if (!v.isObject() || !o.value(QStringLiteral("name")).isString() ||
            !o.value(QStringLiteral("template")).isString())
            return QStringLiteral("第 %1 条命令须有文字的 \"name\" 和 \"template\"").arg(n);
        const Command c{o.value(QStringLiteral("name")).toString(),
                        o.value(QStringLiteral("template")).toString()};
        if (auto why = check(c))
            return QStringLiteral("第 %1 条命令“%2”：%3").arg(n).arg(c.name, *why);
        out.append(c);
    }
    return std::nullopt;
}

std::optional<QString> CommandLibrary::importJson(const QByteArray &json)
{
    QVector<Command> read;
    if (auto why = parseFile(json, read))
        return why;
    for (const Command &c : read) {
        commands_.append(c);
        counters_.append(0);
    }
    emit changed();
    return std::nullopt;
}

std::optional<QString> CommandLibrary::restoreJson(const QByteArray &json)
{
    QVector<Command> read;
    if (auto why = parseFile(json, read))
        return why;
    commands_ = read;
    // The file holds no counts, so each restored command starts again at 0.
    counters_ = QVector<quint64>(read.size(), 0);
    emit changed();
    return std::nullopt;
}
