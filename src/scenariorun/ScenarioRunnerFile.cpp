// The scenario run's file: reading it, the kind of terminal, what one
// terminal does not use, the messages compiled, and what is remembered.

#include "ScenarioRunner.h"

#include "ProtocolFrames.h"

#include <QSettings>

#include <algorithm>

std::optional<QString> ScenarioRunner::load(const QString &path)
{
    if (running_)
        return QStringLiteral("场景正在运行：先停止，再打开另一个文件");
    auto loaded = Protocol::load(path);
    if (auto *why = std::get_if<QString>(&loaded))
        return *why;
    protocol_ = std::get<std::shared_ptr<const Protocol>>(std::move(loaded));
    profiles_ = scenario::effectiveProfiles(protocol_->scenario());
    profile_ = 0;
    compile();
    emit stateChanged();
    return std::nullopt;
}

QString ScenarioRunner::path() const
{
    return protocol_ ? protocol_->path() : QString();
}

QStringList ScenarioRunner::profileNames() const
{
    QStringList out;
    for (const scenario::Profile &p : profiles_)
        out << (p.name.empty() ? QStringLiteral("（所有终端）") : QString::fromStdString(p.name));
    return out;
}

bool ScenarioRunner::setProfile(int index)
{
    if (running_ || index < 0 || index >= int(profiles_.size()))
        return false;
    if (index != profile_) {
        profile_ = index;
        compile();
        emit stateChanged();
    }
    return true;
}

bool ScenarioRunner::setStepMode(bool on)
{
    if (running_)
        return false;
    if (step_ != on) {
        step_ = on;
        emit stateChanged();
    }
    return true;
}

QStringList ScenarioRunner::ignored() const
{
    QStringList out;
    if (!protocol_)
        return out;
    const scenario::Scenario &s = protocol_->scenario();
    auto key = [&](bool given, const char *name) {
        if (given)
            out << QString::fromLatin1(name);
    };
    key(s.count.has_value(), "count");
    key(s.first.has_value(), "first");
    key(s.rate.has_value(), "rate");
    key(s.duration.has_value(), "duration");
    key(!s.stages.empty(), "stages");
    key(s.churn.has_value(), "churn");
    if (s.profiles.size() > 1)
        out << QStringLiteral("profiles 的 weight（由操作员选一种终端）");
    for (const Compiled &c : messages_)
        if (!c.frame.variables().isEmpty()) {
            out << QStringLiteral("设备文件的 {var:…}（本窗口没有设备文件，这些字段为空）");
            break;
        }
    return out;
}

std::optional<QString> ScenarioRunner::remember() const
{
    QSettings settings;
    settings.setValue(QStringLiteral("scenarioRun/file"), path());
    settings.setValue(QStringLiteral("scenarioRun/profile"),
                      profile_ < int(profiles_.size()) ? QString::fromStdString(profiles_[std::size_t(profile_)].name)
                                                       : QString());
    settings.setValue(QStringLiteral("scenarioRun/step"), step_);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("设置无法写入：下次启动时不会自动打开这个场景");
    return std::nullopt;
}

std::optional<QString> ScenarioRunner::restore()
{
    QSettings settings;
    const QString file = settings.value(QStringLiteral("scenarioRun/file")).toString();
    step_ = settings.value(QStringLiteral("scenarioRun/step"), false).toBool();
    restoreProblem_.clear();
    if (file.isEmpty())
        return std::nullopt;
    if (auto why = load(file)) {
        restoreProblem_ = *why;
        return why;
    }
    const int k = profileNames().indexOf(settings.value(QStringLiteral("scenarioRun/profile")).toString());
    if (k > 0)
        setProfile(k);
    return std::nullopt;
}

void ScenarioRunner::compile()
{
    messages_.clear();
    if (!protocol_ || profiles_.empty())
        return;
    const scenario::Scenario &s = protocol_->scenario();
    const std::vector<scenario::Message> &defs = profiles_[std::size_t(profile_)].messages;
    // Every frame and match was checked as the file was read.
    for (const scenario::Message &m : defs) {
        Compiled c{m, FrameTemplate::parse(QString::fromStdString(m.frame)).value(), {}, {}, {}, {}, 0, {}, false};
        c.copies = !c.frame.receivedFields().isEmpty();
        if (m.on == scenario::Message::On::Received) {
            if (m.received.kind == "message") {
                if (const scenario::CenterFrame *f = scenario::centerFrame(s, m.received.pattern))
                    c.reads = FrameTemplate::parse(QString::fromStdString(f->frame)).value();
            } else if (const auto kind = scenario::matcherKind(m.received.kind)) {
                c.matcher = FrameMatcher::parse(*kind, QString::fromStdString(m.received.pattern)).value();
            }
        }
        c.last.expectation = m.expect ? QStringLiteral("尚未发送") : QStringLiteral("不等应答");
        messages_.push_back(std::move(c));
    }
    rules_ = std::make_unique<answers::AnswerRules>(
        answers::AnswerRules::make(defs, s.center, protocol_->perRead()));
    expects_ = std::any_of(defs.begin(), defs.end(), [](const auto &m) { return m.expect.has_value(); });
}

QString ScenarioRunner::triggerText(int index) const
{
    const scenario::Message &m = message(index);
    QString out;
    switch (m.on) {
    case scenario::Message::On::Login:
        out = QStringLiteral("登录时");
        break;
    case scenario::Message::On::Every:
        out = QStringLiteral("每 %1").arg(QString::fromStdString(scenario::durationText(m.everyMs)));
        if (m.jitterMs > 0)
            out += QStringLiteral(" ±%1").arg(QString::fromStdString(scenario::durationText(m.jitterMs)));
        break;
    case scenario::Message::On::Received:
        out = QStringLiteral("应答 %1").arg(QString::fromStdString(m.received.pattern));
        break;
    }
    if (m.think)
        out += QStringLiteral("，思考时间");
    return out;
}
