#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <map>
#include <utility>
#include <vector>

// Wireshark's own reader, for the captures and dissectors the program writes.
namespace Tshark {

struct Run
{
    bool started = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline Run run(const QStringList &arguments)
{
    QProcess process;
    // Root gets a warning on stderr, which would hide the reader's own complaints.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WIRESHARK_RUN_FROM_BUILD_DIRECTORY"), QString());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("tshark"), arguments);
    Run r;
    r.started = process.waitForStarted(30000);
    if (!r.started)
        return r;
    process.closeWriteChannel();
    process.waitForFinished(120000);
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

// What the reader says on stderr beyond its note about running as root.
inline QString complaints(const QByteArray &err)
{
    QStringList kept;
    for (const QString &line : QString::fromUtf8(err).split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty() || line.contains(QLatin1String("Running as user")))
            continue;
        kept << line;
    }
    return kept.join(QLatin1Char('\n'));
}

// Each TCP stream's bytes, client to server then server to client, as
// `-z follow,tcp,raw,N` gives them; the first node is the one that sent first.
using Streams = std::map<int, std::pair<QByteArray, QByteArray>>;
inline Streams follow(const QString &file, int streams, Run *out = nullptr)
{
    QStringList args{QStringLiteral("-n"), QStringLiteral("-q"), QStringLiteral("-r"), file};
    for (int i = 0; i < streams; ++i)
        args << QStringLiteral("-z") << QStringLiteral("follow,tcp,raw,%1").arg(i);
    const Run r = run(args);
    if (out)
        *out = r;
    Streams result;
    int stream = -1;
    for (const QByteArray &line : r.out.split('\n')) {
        if (line.startsWith("Filter: tcp.stream eq ")) {
            stream = line.mid(22).trimmed().toInt();
            result[stream];
            continue;
        }
        if (stream < 0 || line.isEmpty() || line.startsWith("===") || line.startsWith("Follow:") ||
            line.startsWith("Node "))
            continue;
        if (line.startsWith('\t'))
            result[stream].second += QByteArray::fromHex(line.trimmed());
        else
            result[stream].first += QByteArray::fromHex(line.trimmed());
    }
    return result;
}

// Every TCP analysis flag and every expert item of warning or error severity
// but the reset's own note, one "frame: message" a line. The payload is read
// as plain data: a protocol that owns the center's port (Gryphon has 7000)
// would judge bytes that are not its own.
inline QStringList problems(const QString &file, Run *out = nullptr)
{
    const Run r = run({QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("tcp.port==1-65535,data"),
                       QStringLiteral("-r"), file, QStringLiteral("-T"),
                       QStringLiteral("fields"), QStringLiteral("-E"), QStringLiteral("occurrence=a"),
                       QStringLiteral("-E"), QStringLiteral("aggregator=|"), QStringLiteral("-e"),
                       QStringLiteral("frame.number"), QStringLiteral("-e"),
                       QStringLiteral("tcp.analysis.flags"), QStringLiteral("-e"),
                       QStringLiteral("_ws.expert.severity"), QStringLiteral("-e"),
                       QStringLiteral("_ws.expert.message"), QStringLiteral("-e"),
                       QStringLiteral("frame.protocols")});
    if (out)
        *out = r;
    QStringList found;
    for (const QByteArray &line : r.out.split('\n')) {
        const QList<QByteArray> cells = line.split('\t');
        if (cells.size() < 5)
            continue;
        if (!cells[1].isEmpty())
            found << QString::fromUtf8(cells[0] + ": tcp.analysis.flags " + cells[1]);
        const QList<QByteArray> severities = cells[2].split('|');
        const QList<QByteArray> messages = cells[3].split('|');
        for (qsizetype i = 0; i < severities.size(); ++i) {
            bool ok = false;
            const uint severity = severities[i].toUInt(&ok, 0);
            const QByteArray message = messages.value(i);
            // 0x600000 is a warning, 0x800000 an error.
            if (ok && severity >= 0x600000 && message != "Connection reset (RST)")
                found << QString::fromUtf8(cells[0] + ": " + message + " (" + cells[4] + ")");
        }
    }
    return found;
}

} // namespace Tshark
