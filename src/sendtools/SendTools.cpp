#include "SendTools.h"

#include "../platform/SettingsWrite.h"

#include <QSettings>

namespace {

const QString kLibraryKey = QStringLiteral("sendTools/library");
const QString kRulesKey = QStringLiteral("sendTools/autoReply");
const QString kSequenceKey = QStringLiteral("sendTools/sequence");
const QString kPeriodicKey = QStringLiteral("sendTools/periodic");

} // namespace

SendTools::SendTools(SendPort port, QObject *parent)
    : QObject(parent), port_(port), autoReply_(port), sequence_(port), periodic_(port)
{
    // Each change is remembered at once: a program that is killed loses nothing.
    connect(&library_, &CommandLibrary::changed, this,
            [this] { remember(kLibraryKey, library_.toJson()); });
    connect(&autoReply_, &AutoReplyEngine::changed, this,
            [this] { remember(kRulesKey, autoReply_.toJson()); });
    connect(&sequence_, &SequenceRunner::changed, this,
            [this] { remember(kSequenceKey, sequence_.toJson()); });
    connect(&periodic_, &PeriodicSender::changed, this,
            [this] { remember(kPeriodicKey, periodic_.toJson()); });
}

void SendTools::remember(const QString &key, const QByteArray &json)
{
    if (loading_)
        return;
    SettingsWrite::write(key, QString::fromUtf8(json), whatOf(key));
}

// The tool as its menu names it.
QString SendTools::whatOf(const QString &key)
{
    if (key == kLibraryKey)
        return QStringLiteral("常用命令");
    if (key == kRulesKey)
        return QStringLiteral("自动应答");
    if (key == kSequenceKey)
        return QStringLiteral("序列发送");
    return QStringLiteral("定时发送");
}

void SendTools::load()
{
    loading_ = true;
    QSettings settings;
    // What cannot be read back (a hand-edited file, say) leaves the tool as
    // it starts and is kept in the settings until the next change.
    if (settings.contains(kLibraryKey))
        library_.restoreJson(settings.value(kLibraryKey).toString().toUtf8());
    if (settings.contains(kRulesKey))
        autoReply_.restoreJson(settings.value(kRulesKey).toString().toUtf8());
    else
        autoReply_.add(AutoReplyEngine::exampleRule());
    if (settings.contains(kSequenceKey))
        sequence_.restoreJson(settings.value(kSequenceKey).toString().toUtf8());
    if (settings.contains(kPeriodicKey))
        periodic_.restoreJson(settings.value(kPeriodicKey).toString().toUtf8());
    loading_ = false;
}

bool SendTools::sendCommand(int index)
{
    if (index < 0 || index >= library_.size())
        return false;
    const Command &command = library_.commands()[index];
    const auto parsed = FrameTemplate::parse(command.templateText);
    if (!parsed) // the library holds parsed commands only; kept as a guard
        return false;
    const TemplateContext ctx = port_.context ? port_.context() : TemplateContext{};
    if (!port_.send(parsed->render(ctx, library_.counter(index)), command.name))
        return false;
    library_.countSent(index);
    return true;
}

void SendTools::linkUp()
{
    periodic_.linkUp();
}

void SendTools::linkDropped()
{
    autoReply_.linkDropped();
    sequence_.linkDropped();
    periodic_.linkDropped();
}
