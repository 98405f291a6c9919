/*
 * Turns a parsed scenario into the plain frame lists a dissector is generated from. One function
 * walks the scenario's messages and fills both directions; the other, compiled only with
 * VELKOR_SCENARIO_FILES, reads and parses a file and then calls the first. The order in each list
 * matters, because the first named frame that fits gives a frame its name.
 */
#include "FromScenario.h"

#include "Scenario.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

// Leaves the template field empty, which is how the generator tells a match from a template.
DissectorFrame matchFrame(const QString &name, const scenario::Match &m)
{
    DissectorFrame f;
    f.name = name;
    f.matchKind = qs(m.kind);
    f.matchPattern = qs(m.pattern);
    return f;
}

} // namespace

DissectorProtocol dissectorProtocol(const scenario::Scenario &s, const QString &source, quint16 port)
{
    DissectorProtocol protocol;
    protocol.source = source;
    protocol.port = port;
    if (s.framing) {
        protocol.framing.kind = qs(s.framing->kind);
        protocol.framing.text = qs(s.framing->text);
        protocol.framing.size = s.framing->size;
        protocol.framing.limit = s.framing->limit;
    }
    // Every terminal logs in first.
    protocol.toCenter.push_back({QStringLiteral("login"), QStringLiteral("FF 0D 09 01 {dev}"), {}, {}});

    // The center's own frames (`center:`) go first: a frame they decode is named by them.
    for (const scenario::CenterFrame &c : s.center)
        protocol.fromCenter.push_back({qs(c.name), qs(c.frame), {}, {}});
    // Pointers into the scenario avoid copies and are used only during this call. The top-level
    // messages come first, so they win over a profile's message of the same name.
    std::vector<const scenario::Message *> messages;
    for (const scenario::Message &m : s.messages)
        messages.push_back(&m);
    for (const scenario::Profile &p : s.profiles)
        for (const scenario::Message &m : p.messages)
            messages.push_back(&m);
    QStringList named;
    for (const scenario::Message *m : messages) {
        const QString name = qs(m->name);
        if (named.contains(name))
            continue; // the same message in two profiles
        named << name;
        protocol.toCenter.push_back({name, qs(m->frame), {}, {}});
        // An expectation by name is one of the center's frames above.
        if (m->expect && m->expect->kind != "message")
            protocol.fromCenter.push_back(matchFrame(name + QStringLiteral(" answer"), *m->expect));
        // Only a message sent on receiving something has a trigger to list; one of kind "message"
        // is skipped, as with the expectation above.
        if (m->on == scenario::Message::On::Received && m->received.kind != "message")
            protocol.fromCenter.push_back(matchFrame(QStringLiteral("answered by ") + name, m->received));
        if (m->tie)
            protocol.notes << QStringLiteral("%1: the answer's tie to its request (bytes at %2 and %3) is not checked.")
                              .arg(name)
                              .arg(m->tie->sentAt)
                              .arg(m->tie->answerAt);
    }
    return protocol;
}

#ifdef VELKOR_SCENARIO_FILES
// Writes *out only on success, and *error only on failure.
bool dissectorProtocolFromFile(const QString &path, quint16 port, DissectorProtocol *out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // Asks for one byte over the limit, so a file that is too large shows itself without being
    // read whole.
    const QByteArray text = file.read(scenario::kMaxScenarioBytes + 1);
    if (text.size() > qsizetype(scenario::kMaxScenarioBytes)) {
        *error = QStringLiteral("larger than %1 bytes").arg(scenario::kMaxScenarioBytes);
        return false;
    }
    scenario::Scenario s;
    scenario::ScenarioError e;
    if (!scenario::parseScenario(text.toStdString(), s, e)) {
        *error = QStringLiteral("%1: %2%3")
                     .arg(e.line)
                     .arg(e.key.empty() ? QString() : qs(e.key) + QStringLiteral(": "), qs(e.reason));
        return false;
    }
    *out = dissectorProtocol(s, QFileInfo(path).fileName(), port);
    return true;
}
#endif
