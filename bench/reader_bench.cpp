// A screen reader's wait, end to end: the real window under Xvfb (xcb)
// takes a flood from a center on loopback at the poll's ceiling, while a
// client on the real accessibility bus (AT-SPI, on a private D-Bus session)
// listens to the pane's text events as a screen reader does and asks the
// pane for its caret and for the text at an offset, every 100 ms. Prints the
// median and the longest wait in text and in hex, and what the pane told
// meanwhile (events, characters), so that the wait can be laid beside them.
//
// Everything it starts (Xvfb, a dbus-daemon, the AT-SPI bus launcher and
// what that starts, the window) is its own, ended when the run ends; each run
// is bounded in bytes and in time. The user's session bus is never used.
//
//   reader_bench [text|hex|both] [megabytes] [compare]   (default: both 48; compare: also
//                                                      a run with no one listening)
//   reader_bench --window text|hex MEGABYTES          (the window; run by the above)

#include "PatternCenter.h"
#include "TickWatch.h"

#include "../src/platform/Timer.h"
#include "../src/widgets/ReceivePane.h"
#include "../src/window/TForm1.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRunSeconds = 90;  // a run ends by then, however far the flood came
constexpr int kAskEveryMs = 100; // a screen reader's question, then this pause
const char *const kA11yPrefix = "/org/a11y/atspi/accessible/";

// ---- the window, flooded ----------------------------------------------------

const QByteArray kPool("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;=+-"
                       "\xD6\xD0\xCE\xC4\xCA\xFD\xBE\xDD");

int runWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool hex = argc > 2 && std::strcmp(argv[2], "hex") == 0;
    const qint64 total = (argc > 3 ? std::atoi(argv[3]) : 48) * qint64(1024 * 1024);
    QByteArray piece;
    while (piece.size() < 64 * 1024)
        piece += kPool;
    const QByteArray end("#END#");
    const QString endShown = hex ? QStringLiteral("23 45 4E 44 23 ") : QStringLiteral("#END#");
    PatternCenter center(piece, (total - end.size()) / kPool.size() * kPool.size() + end.size(), end);

    TForm1 form;
    form.Edit1->setText(QStringLiteral("127.0.0.1")); // loopback only
    form.Edit2->setText(QString::number(center.port()));
    form.xschk->setChecked(hex);
    form.show();
    QAccessibleInterface *pane = QAccessible::queryAccessibleInterface(form.RichEdit1);
    std::printf("PANE %s%u\n", kA11yPrefix, QAccessible::uniqueId(pane));
    std::fflush(stdout);

    // The client asks for the flood once it listens.
    QElapsedTimer clock;
    TickWatch ticks(form, clock); // each tick's work includes the events told
    std::vector<double> &work = ticks.workMs;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &form, [&] {
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) <= 0) { // the bench is done, or went: so does the window
            QCoreApplication::exit(0);
            return;
        }
        if (clock.isValid())
            return;
        clock.start();
        form.Button1->click();
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &form, [&] {
        const int count = form.RichEdit1->characterCount();
        if (form.RichEdit1->textBetween(std::max(0, count - 64), count).endsWith(endShown)) {
            std::sort(work.begin(), work.end());
            std::printf("DONE %.1f s, work per receive tick median %.2f ms, longest %.1f ms, "
                        "longest gap between ticks %.1f ms\n",
                        clock.nsecsElapsed() / 1e9, work.empty() ? 0.0 : work[work.size() / 2],
                        work.empty() ? 0.0 : work.back(), ticks.longestGapMs);
            std::fflush(stdout);
            form.Button3->click();
            watch.stop(); // ends when the bench closes its input
        }
    });
    watch.start(50);
    QTimer::singleShot(kRunSeconds * 1000, &app, [] { QCoreApplication::exit(2); });
    return app.exec();
}

// ---- the processes of a run -------------------------------------------------

// Ends the processes this program started and those they left behind (it is
// their subreaper), and reaps them.
void endOrphans()
{
    for (const int sig : {SIGTERM, SIGKILL}) {
        bool any = false;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &entry : entries) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toInt() == getpid()) {
                ::kill(pid, sig);
                any = true;
            }
        }
        if (!any)
            break;
        QThread::msleep(300);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

// A process of the run: started with its own environment, ended with the run.
class Child
{
public:
    Child(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        process_.setProcessEnvironment(env);
        // Ends with this program, however it ends.
        process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(program, args);
        process_.waitForStarted(5000);
    }
    ~Child()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    // The next line it prints, waiting up to ms.
    QByteArray line(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!process_.canReadLine() && clock.elapsed() < ms &&
               process_.state() == QProcess::Running)
            process_.waitForReadyRead(50);
        return process_.canReadLine() ? process_.readLine().trimmed() : QByteArray();
    }
    QProcess &process() { return process_; }

private:
    QProcess process_;
};

QDBusMessage call(QDBusConnection &bus, const QString &service, const QString &path,
                  const QString &iface, const QString &method, const QVariantList &args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
    m.setArguments(args);
    return bus.call(m, QDBus::Block, 5000);
}

// What a screen reader hears of the pane: text-changed and caret events.
class Listener : public QObject
{
    Q_OBJECT
public:
    qint64 events = 0;
    qint64 inserted = 0; // characters told inserted
    qint64 removed = 0;  // characters told removed
    qint64 caretEvents = 0;
    qint64 largest = 0; // characters in the largest event
    QElapsedTimer lastHeard;

public slots:
    void textChanged(const QDBusMessage &m)
    {
        ++events;
        lastHeard.start();
        const QVariantList a = m.arguments();
        if (a.size() < 3)
            return;
        largest = std::max<qint64>(largest, a[2].toInt());
        if (a[0].toString().startsWith(QLatin1String("insert")))
            inserted += a[2].toInt();
        else if (a[0].toString().startsWith(QLatin1String("delete")))
            removed += a[2].toInt();
    }
    void caretMoved(const QDBusMessage &) { ++caretEvents; }
};

struct Waits
{
    std::vector<double> ms;
    int failed = 0;
    double longest = 0;
    qint64 aheadOfLongest = 0; // characters told in the events that came with the longest wait's answer
};

// One run: the window under a fresh X server and session bus, flooded with
// megabytes as text or hex, asked over the accessibility bus meanwhile.
bool runOnce(const QString &self, bool hex, int megabytes, bool listening)
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY",
                             "WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path()); // the bus launcher's socket goes here
    env.insert(QStringLiteral("HOME"), dir.path());

    Child x(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                     QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                     QStringLiteral("-screen"), QStringLiteral("0"),
                                     QStringLiteral("1024x768x24")},
            env);
    const QByteArray display = x.line(10000);
    if (display.isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return false;
    }
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display));

    Child session(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
                  env);
    const QString sessionAddress = QString::fromLatin1(session.line(10000));
    if (sessionAddress.isEmpty()) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return false;
    }
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionAddress);
    Child launcher(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")},
                   env);

    const QString name = QStringLiteral("reader-%1").arg(hex ? "hex" : "text");
    QDBusConnection sessionBus = QDBusConnection::connectToBus(sessionAddress, name + QLatin1String("-session"));
    QString a11yAddress;
    for (int i = 0; i < 100 && a11yAddress.isEmpty(); ++i) {
        const QDBusMessage r = call(sessionBus, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        if (r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty())
            a11yAddress = r.arguments().constFirst().toString();
        else
            QThread::msleep(100);
    }
    QDBusConnection::disconnectFromBus(name + QLatin1String("-session"));
    if (a11yAddress.isEmpty()) {
        std::fprintf(stderr, "the accessibility bus did not start\n");
        return false;
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));

    QDBusConnection bus = QDBusConnection::connectToBus(a11yAddress, name);
    // Listens as a screen reader does: registered with the registry (the
    // window tells only what someone listens to) and matched on the bus.
    Listener listener;
    if (listening) {
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("TextChanged"),
                &listener, SLOT(textChanged(QDBusMessage)));
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                QStringLiteral("TextCaretMoved"), &listener, SLOT(caretMoved(QDBusMessage)));
    for (const char *event : {"object:text-changed", "object:text-caret-moved"})
        call(bus, QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
             QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"),
             {QString::fromLatin1(event)});
    }

    Child window(self, {QStringLiteral("--window"), QLatin1String(hex ? "hex" : "text"), QString::number(megabytes)},
                 env);
    const QByteArray paneLine = window.line(20000);
    if (!paneLine.startsWith("PANE ")) {
        std::fprintf(stderr, "the window did not start: %s\n", window.process().readAllStandardError().constData());
        return false;
    }
    const QString panePath = QString::fromLatin1(paneLine.mid(5));
    // The window's name on the bus: the application the registry lists.
    QString app;
    for (int i = 0; i < 100 && app.isEmpty(); ++i) {
        const QDBusMessage r = call(bus, QStringLiteral("org.a11y.atspi.Registry"),
                                    QStringLiteral("/org/a11y/atspi/accessible/root"),
                                    QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        for (const QVariant &v : r.arguments()) {
            const QDBusArgument children = v.value<QDBusArgument>();
            children.beginArray();
            while (!children.atEnd() && app.isEmpty()) {
                QString service;
                QDBusObjectPath path;
                children.beginStructure();
                children >> service >> path;
                children.endStructure();
                app = service;
            }
            children.endArray();
        }
        if (app.isEmpty())
            QThread::msleep(100);
    }
    if (app.isEmpty()) {
        std::fprintf(stderr, "the window did not join the accessibility bus\n");
        return false;
    }

    // The flood, and the questions while it lasts.
    window.process().write("go");
    Waits waits;
    QElapsedTimer run;
    run.start();
    QByteArray done;
    while (done.isEmpty() && window.process().state() == QProcess::Running &&
           run.elapsed() < kRunSeconds * 1000) {
        const qint64 toldBefore = listener.inserted + listener.removed;
        QElapsedTimer clock;
        clock.start();
        const QDBusMessage caret = call(bus, app, panePath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"),
                                        {QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("CaretOffset")});
        const int at = caret.arguments().isEmpty()
                           ? 0
                           : caret.arguments().constFirst().value<QDBusVariant>().variant().toInt();
        // The line at the caret, as a reader speaks it (boundary: line start).
        const QDBusMessage text = call(bus, app, panePath, QStringLiteral("org.a11y.atspi.Text"),
                                       QStringLiteral("GetTextAtOffset"), {std::max(0, at - 1), 4u});
        const double ms = clock.nsecsElapsed() / 1e6;
        if (caret.type() == QDBusMessage::ReplyMessage && text.type() == QDBusMessage::ReplyMessage)
            waits.ms.push_back(ms);
        else if (++waits.failed == 1)
            std::fprintf(stderr, "a question failed: %s %s\n",
                         qPrintable(caret.errorName() + text.errorName()),
                         qPrintable(caret.errorMessage() + text.errorMessage()));
        // The events that came before the answers are handled first.
        QCoreApplication::processEvents();
        if (ms > waits.longest) {
            waits.longest = ms;
            waits.aheadOfLongest = listener.inserted + listener.removed - toldBefore;
        }
        // Signals are read while waiting between questions.
        QEventLoop pause;
        QTimer::singleShot(kAskEveryMs, &pause, &QEventLoop::quit);
        pause.exec();
        if (window.process().canReadLine())
            done = window.process().readLine().trimmed();
    }
    if (done.isEmpty())
        done = window.line(5000);
    // How long the events kept coming after the flood was over: the bus's backlog.
    QElapsedTimer after;
    after.start();
    double backlogMs = 0;
    if (listening) {
        const qint64 heardBefore = listener.lastHeard.isValid() ? listener.lastHeard.elapsed() : 0;
        while (after.elapsed() < 30000 && (!listener.lastHeard.isValid() || listener.lastHeard.elapsed() < 500)) {
            QEventLoop pause;
            QTimer::singleShot(50, &pause, &QEventLoop::quit);
            pause.exec();
        }
        backlogMs = std::max<double>(0, after.elapsed() - 500 - heardBefore);
    }
    window.process().closeWriteChannel();
    window.process().waitForFinished(5000);

    std::vector<double> &w = waits.ms;
    std::sort(w.begin(), w.end());
    std::printf("%-4s %d MB, %s: %zu questions (caret, then the line there) over the accessibility bus "
                "during the flood: wait median %.1f ms, 90th percentile %.1f ms, longest %.1f ms; "
                "%d failed; told %lld text events (%lld characters inserted, %lld removed), "
                "%lld caret events; the largest event %lld characters; %lld characters told "
                "with the longest wait's answer; events still coming %.0f ms after the flood; window: %s\n",
                hex ? "hex" : "text", megabytes, listening ? "listening" : "not listening", w.size(), w.empty() ? 0.0 : w[w.size() / 2],
                w.empty() ? 0.0 : w[w.size() * 9 / 10], w.empty() ? 0.0 : w.back(), waits.failed,
                static_cast<long long>(listener.events), static_cast<long long>(listener.inserted),
                static_cast<long long>(listener.removed), static_cast<long long>(listener.caretEvents),
                static_cast<long long>(listener.largest), static_cast<long long>(waits.aheadOfLongest), backlogMs,
                done.isEmpty() ? "did not finish" : done.constData());
    std::fflush(stdout);
    QDBusConnection::disconnectFromBus(name);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--window") == 0)
        return runWindow(argc, argv);
    // What the processes started leave behind comes to this one, to be ended.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    alarm(4 * kRunSeconds); // never outlives its bound, whatever hangs
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("both");
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 48;
    // Not listening: the window tells nothing, for comparison.
    const bool deafToo = argc > 3 && std::strcmp(argv[3], "compare") == 0;
    bool ok = true;
    for (const bool hex : {false, true}) {
        if (mode == QLatin1String(hex ? "text" : "hex"))
            continue;
        for (const bool listening : {true, false}) {
            if (!listening && !deafToo)
                continue;
            ok = runOnce(QCoreApplication::applicationFilePath(), hex, megabytes, listening) && ok;
            endOrphans();
        }
    }
    return ok ? 0 : 1;
}

#include "reader_bench.moc"
