// Loaded into the installed velkor-terminal.exe by scripts/test-windows.sh as a
// Qt generic plugin (put in generic/ beside it for the run, and named with
// "-plugin velkorprobe"), the Windows stand-in for the preloaded probe of the
// Debian package's check.
// Once the window is up it notes how long that took from the process's start,
// logs in to the loopback center on VELKOR_PROBE_PORT as an operator would
// (address, port, "连接中心") after noting how many centers it remembers, waits for "已连接中心", optionally takes a picture of
// the window (VELKOR_PROBE_SHOT), and presses the window's own close button.
// It writes what it saw to VELKOR_PROBE_OUT.

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <windows.h>

namespace {

const QString kConnect = QStringLiteral("连接中心");
const QString kConnected = QStringLiteral("已连接中心");
const QString kClose = QStringLiteral("关闭程序");
constexpr int kGiveUpMs = 60000;

// Milliseconds since this process was created.
qint64 sinceProcessStart()
{
    FILETIME created, exited, kernel, user, now;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME &t) {
        return (static_cast<qint64>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(now) - ticks(created)) / 10000;
}

template <typename T> T *shown(const QString &name)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (auto *w = window->findChild<T *>(name); w && w->isVisible())
            return w;
    }
    return nullptr;
}

class Probe : public QObject
{
public:
    Probe()
    {
        out_.setFileName(qEnvironmentVariable("VELKOR_PROBE_OUT"));
        out_.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate);
        connect(&tick_, &QTimer::timeout, this, [this] { step(); });
        tick_.start(50);
        QTimer::singleShot(kGiveUpMs, this, [this] { say(QStringLiteral("gave up")); finish(); });
    }

private:
    void say(const QString &line)
    {
        QTextStream(&out_) << "probe: " << line << '\n';
        out_.flush();
    }

    void step()
    {
        auto *button = shown<QPushButton>(QStringLiteral("Button1"));
        if (!button)
            return;
        if (!started_) {
            started_ = true;
            say(QStringLiteral("first window after %1 ms, title \"%2\"")
                    .arg(sinceProcessStart())
                    .arg(button->window()->windowTitle()));
            say(QStringLiteral("platform %1, font \"%2\"")
                    .arg(QGuiApplication::platformName(), QApplication::font().family()));
            // How the window is scaled to the screen's DPI: the ratio of device
            // pixels to the designed ones, and the font's height in designed ones.
            say(QStringLiteral("scale %1, font height %2, window %3x%4")
                    .arg(button->window()->devicePixelRatioF())
                    .arg(QFontMetrics(QApplication::font()).height())
                    .arg(button->window()->width())
                    .arg(button->window()->height()));
            // What the settings brought along: the centers connected to before.
            // (the list's own window is made when it shows, so the settings are read)
            say(QStringLiteral("remembered centers %1")
                    .arg(QSettings().value(QStringLiteral("connection/recentCenters")).toStringList().size()));
            shown<QLineEdit>(QStringLiteral("Edit1"))->setText(QStringLiteral("127.0.0.1"));
            shown<QLineEdit>(QStringLiteral("Edit2"))->setText(qEnvironmentVariable("VELKOR_PROBE_PORT"));
            button->click();
            return;
        }
        auto *status = shown<QLabel>(QStringLiteral("StaticText1"));
        if (loggedIn_ || !status || status->text() != kConnected)
            return;
        loggedIn_ = true;
        say(QStringLiteral("status \"%1\"").arg(status->text()));
        // A moment for what the center answers to show, then the picture.
        QTimer::singleShot(1500, this, [this, window = button_window()] {
            const QString shot = qEnvironmentVariable("VELKOR_PROBE_SHOT");
            if (!shot.isEmpty() && window) {
                // The window as the screen shows it; Xvfb has no window manager to frame it.
                const QRect area = window->geometry();
                const QPixmap picture = window->screen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                     area.height());
                say(QStringLiteral("picture %1").arg(picture.save(shot) ? QStringLiteral("saved") : QStringLiteral("failed")));
            }
            finish();
        });
    }

    QWidget *button_window() const
    {
        auto *button = shown<QPushButton>(QStringLiteral("Button1"));
        return button ? button->window() : nullptr;
    }

    void finish()
    {
        tick_.stop();
        // The way an operator ends it: the window's own close button.
        for (QWidget *window : QApplication::topLevelWidgets())
            for (QPushButton *button : window->findChildren<QPushButton *>())
                if (button->text() == kClose && button->isVisible()) {
                    say(QStringLiteral("closing"));
                    button->click();
                    return;
                }
        say(QStringLiteral("no close button"));
        QCoreApplication::exit(3);
    }

    QFile out_;
    QTimer tick_;
    bool started_ = false;
    bool loggedIn_ = false;
};

} // namespace

class ProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe.json")
public:
    QObject *create(const QString &, const QString &) override { return new Probe; }
};

#include "windows_probe.moc"
