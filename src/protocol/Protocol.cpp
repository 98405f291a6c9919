#include "Protocol.h"

#include "ProtocolFrames.h"

#include <QFile>
#include <QFileInfo>

std::variant<std::shared_ptr<const Protocol>, QString> Protocol::load(const QString &path)
{
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1：无法读取（%2）").arg(name, file.errorString());
    // One byte past the most a protocol file may have, so that a larger one is refused as such.
    const QByteArray text = file.read(qint64(scenario::kMaxScenarioBytes) + 1);
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("%1：无法读取（%2）").arg(name, file.errorString());
    return fromText(text.toStdString(), path);
}

std::variant<std::shared_ptr<const Protocol>, QString> Protocol::fromText(const std::string &text,
                                                                         const QString &path)
{
    std::shared_ptr<Protocol> p(new Protocol);
    p->path_ = path;
    scenario::ScenarioError e;
    if (!scenario::parseScenario(text, p->scenario_, e))
        return QString::fromStdString(
            scenario::errorText(p->fileName().toStdString(), e, scenario::Language::Chinese));
    if (p->scenario_.framing) {
        // Checked as the file was read.
        p->splitter_ = scenario::splitterFor(*p->scenario_.framing).value();
        p->gapMs_ = p->scenario_.framing->kind == "gap" ? p->scenario_.framing->gapMs : 0;
    }
    for (const scenario::CenterFrame &c : p->scenario_.center)
        p->center_.push_back(
            {QString::fromStdString(c.name), FrameTemplate::parse(QString::fromStdString(c.frame)).value()});
    // One terminal: the fleet-wide messages and those of the first profile.
    const std::vector<scenario::Profile> profiles = scenario::effectiveProfiles(p->scenario_);
    p->definitions_ = profiles.front().messages;
    for (const scenario::Message &m : profiles.front().messages)
        p->messages_.push_back(
            {QString::fromStdString(m.name), FrameTemplate::parse(QString::fromStdString(m.frame)).value()});
    return std::shared_ptr<const Protocol>(std::move(p));
}

QString Protocol::fileName() const
{
    return QFileInfo(path_).fileName();
}

Protocol::Identified Protocol::identify(QByteArrayView frame, bool sent, int deviceWidth, bool words) const
{
    const std::vector<Named> &named = sent ? messages_ : center_;
    Identified bad;
    for (std::size_t k = 0; k < named.size(); ++k) {
        DecodedFrame d = FrameDecoder::decode(named[k].frame, frame, deviceWidth, words);
        if (d.verdict == DecodedFrame::Verdict::Match)
            return {int(k), std::move(d)};
        if (d.verdict == DecodedFrame::Verdict::Bad && bad.index < 0)
            bad = {int(k), std::move(d)};
    }
    return bad;
}
