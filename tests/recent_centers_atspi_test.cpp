// What a screen reader gets of the connection band over the real
// accessibility bus (AT-SPI, on a private session bus under Xvfb, with a
// window manager and xdotool's keys): each field by its label's name, the
// list of recent centers among the window's accessible windows with its
// entries, and the entry ↓ moves to told as focused while the field keeps
// the keys. The window and the listener are one program here, so every
// question waits with the window's events running.

#include "support/FormFixture.h"
#include "support/X11Input.h"

#include "../src/terminal/RecentCenters.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QListView>
#include <QSettings>
#include <QTest>

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

struct Node
{
    QString service;
    QString path;
};

// Hears what a screen reader hears of focus.
class FocusListener : public QObject
{
    Q_OBJECT
public:
    QList<Node> focused;

public slots:
    void stateChanged(const QDBusMessage &m)
    {
        const QVariantList a = m.arguments();
        if (a.size() >= 2 && a[0].toString() == QLatin1String("focused") && a[1].toInt() == 1)
            focused.append({m.service(), m.path()});
    }
};

class AtSpi
{
public:
    AtSpi()
    {
        const QDBusMessage r = call(QDBusConnection::sessionBus(), QStringLiteral("org.a11y.Bus"),
                                    QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                                    QStringLiteral("GetAddress"));
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
            return;
        bus_ = QDBusConnection::connectToBus(r.arguments().constFirst().toString(),
                                             QStringLiteral("listener"));
        if (!bus_.isConnected())
            return;
        bus_.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                     QStringLiteral("StateChanged"), &listener, SLOT(stateChanged(QDBusMessage)));
        // The window tells only what someone has asked the registry for.
        call(bus_, QStringLiteral("org.a11y.atspi.Registry"),
             QStringLiteral("/org/a11y/atspi/registry"), QStringLiteral("org.a11y.atspi.Registry"),
             QStringLiteral("RegisterEvent"), {QStringLiteral("object:state-changed:focused")});
        ready_ = true;
    }
    ~AtSpi() { QDBusConnection::disconnectFromBus(QStringLiteral("listener")); }
    bool ready() const { return ready_; }

    // The window's application on the bus, once it has joined.
    Node application()
    {
        Node app;
        waitUntil(
            [&] {
                const QList<Node> apps =
                    children({QStringLiteral("org.a11y.atspi.Registry"),
                              QStringLiteral("/org/a11y/atspi/accessible/root")});
                if (!apps.isEmpty())
                    app = apps.constFirst();
                return !apps.isEmpty();
            },
            10000);
        return app;
    }
    QList<Node> children(const Node &n)
    {
        QList<Node> out;
        const QDBusMessage r =
            call(bus_, n.service, n.path, kAccessible, QStringLiteral("GetChildren"));
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
            return out;
        const QDBusArgument list = r.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            out.append({service, path.path()});
        }
        list.endArray();
        return out;
    }
    QString name(const Node &n)
    {
        const QDBusMessage r =
            call(bus_, n.service, n.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
        return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty()
                   ? r.arguments().constFirst().value<QDBusVariant>().variant().toString()
                   : QString();
    }
    QString role(const Node &n)
    {
        const QDBusMessage r =
            call(bus_, n.service, n.path, kAccessible, QStringLiteral("GetRoleName"));
        return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty()
                   ? r.arguments().constFirst().toString()
                   : QString();
    }
    // The name of what was last told focused, waiting for it.
    QString focusedName(qsizetype after)
    {
        if (!waitUntil([&] { return listener.focused.size() > after; }, 5000))
            return QString();
        return name(listener.focused.constLast());
    }

    FocusListener listener;

private:
    // Waits with the window's events running: the window answers from them.
    static QDBusMessage call(QDBusConnection bus, const QString &service, const QString &path,
                             const QString &iface, const QString &method,
                             const QVariantList &args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
        m.setArguments(args);
        return bus.call(m, QDBus::BlockWithGui, 10000);
    }

    QDBusConnection bus_{QString()};
    bool ready_ = false;
};

class RecentCentersAtSpiTest : public FormFixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(windowManager().ready()) << "openbox did not start";
        ASSERT_TRUE(atspi.ready()) << "no accessibility bus";
        QSettings().remove(QStringLiteral("connection/recentCenters"));
        FormFixture::SetUp();
        connectAndLogIn();
        remembered = QStringLiteral("127.0.0.1:%1").arg(center.port());
        form = std::make_unique<TForm1>(); // the next start
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override
    {
        FormFixture::TearDown();
        QSettings().remove(QStringLiteral("connection/recentCenters"));
    }

    AtSpi atspi;
    QString remembered;
};

TEST_F(RecentCentersAtSpiTest, AScreenReaderHearsTheFieldsAndTheListsEntries)
{
    const Node app = atspi.application();
    ASSERT_FALSE(app.service.isEmpty()) << "the window did not join the accessibility bus";
    // Each field by its label, as the keyboard reaches it.
    qsizetype heard = atspi.listener.focused.size();
    ASSERT_TRUE(click(form->Edit1));
    EXPECT_EQ(atspi.focusedName(heard), face("中心IP"));
    heard = atspi.listener.focused.size();
    ASSERT_TRUE(keys({QStringLiteral("Tab")}));
    EXPECT_EQ(atspi.focusedName(heard), face("中心端口"));
    heard = atspi.listener.focused.size();
    ASSERT_TRUE(keys({QStringLiteral("Tab")}));
    EXPECT_EQ(atspi.focusedName(heard), face("设备编号"));

    // The list, among the window's accessible windows, with its entries.
    ASSERT_TRUE(click(form->Edit1));
    ASSERT_TRUE(
        keys({QStringLiteral("ctrl+a"), QStringLiteral("BackSpace"), QStringLiteral("Down")}));
    ASSERT_TRUE(waitUntil([&] { return form->recentCenters().list()->isVisible(); }));
    Node list;
    for (const Node &window : atspi.children(app))
        if (atspi.name(window) == face("最近连接的中心"))
            list = window;
    ASSERT_FALSE(list.path.isEmpty()) << "the list is not among the application's windows";
    EXPECT_EQ(atspi.role(list), QStringLiteral("list"));
    QStringList entries;
    for (const Node &entry : atspi.children(list))
        entries << atspi.name(entry);
    EXPECT_TRUE(entries.contains(remembered)) << entries.join(QLatin1Char(',')).toStdString();

    // ↓ moves to the entry and tells it; the field keeps the keys.
    heard = atspi.listener.focused.size();
    ASSERT_TRUE(keys({QStringLiteral("Down")}));
    EXPECT_EQ(atspi.focusedName(heard), remembered);
    EXPECT_TRUE(form->Edit1->hasFocus());
    ASSERT_TRUE(keys({QStringLiteral("Return")}));
    EXPECT_EQ(form->Edit2->text(), QString::number(center.port()));
}

} // namespace

#include "recent_centers_atspi_test.moc"
