// Draws the README's pictures of the command library and the auto-reply
// rules: the real windows, offscreen, after a center on loopback has sent
// a few updates. Settings go to a temporary folder, not the user's.
//
//   QT_QPA_PLATFORM=offscreen build/tools/tools/sendtools_screenshot docs

#include "../tests/support/Center.h"
#include "../tests/support/Wait.h"

#include "../src/sendtools/SendTools.h"
#include "../src/toolwindows/AutoReplyWindow.h"
#include "../src/toolwindows/CommandLibraryWindow.h"
#include "../src/toolwindows/SendToolsMenu.h"
#include "../src/window/TForm1.h"

#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdio>

// Connects first, then fills the library and the rules, lets traffic raise the reply counts, and
// only then opens and grabs the two windows.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velkor  Test"));
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QStandardPaths::setTestModeEnabled(true);
    // Declared before the form, so the folder is removed only after the form is gone.
    const QTemporaryDir settings;
    // Set before the form exists, because a new path does not affect QSettings objects already
    // made. Both formats are redirected, so either kind lands in the folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());

    // The center is declared before the form and so outlives it; its port is also needed for the
    // field below.
    Center center;
    TForm1 form;
    form.Edit1->setText(QStringLiteral("127.0.0.1")); // loopback only
    form.Edit2->setText(QString::number(center.port()));
    form.show();
    form.Button1->click();
    // The login frame is 15 bytes long, so at that size the login has arrived in full.
    waitUntil([&] { return center.connections() == 1 && center.received(0).size() >= 15; });

    SendTools &tools = form.sendTools();
    tools.library().add({QStringLiteral("状态上报"),
                         QStringLiteral("7E {len:1}[01 {cnt:2be} {dev:bcd}]{crc16modbus:le}")});
    tools.library().add({QStringLiteral("心跳"), QStringLiteral("7E 00")});
    tools.library().add({QStringLiteral("亮度 80"), QStringLiteral("7E 03 \"亮度\" 50 {xor8}")});
    tools.library().add({QStringLiteral("时间同步"), QStringLiteral("7E 04 {time:bcd} {sum8}")});
    tools.library().add({QStringLiteral("版本查询应答"), QStringLiteral("7E 05 \"V1.2.0\" 0D 0A")});
    // Rule 0 is there before anything is added here; the two rules added next follow it as 1 and
    // 2.
    tools.autoReply().setEnabled(0, true);
    tools.autoReply().add({QStringLiteral("查询版本"), true, FrameMatcher::Kind::TextContains,
                           QStringLiteral("VER?"), QStringLiteral("\"V1.2.0\\r\\n\""), 50});
    tools.autoReply().add({QStringLiteral("心跳应答"), false, FrameMatcher::Kind::Regex,
                           QStringLiteral("^PING \\d+"), QStringLiteral("\"PONG\""), 0});
    // Each update waits for its reply before the next is sent, so the frames do not run together
    // and the count rises by one each time.
    for (quint64 i = 1; i <= 3; ++i) { // three updates, one frame each
        center.send(0, QByteArray::fromHex("7E020101"));
        waitUntil([&] { return tools.autoReply().stats(0).replies >= i; });
    }
    // This text matches rule 1 through its VER? pattern, so that rule has a reply to show as well.
    center.send(0, "VER?");
    waitUntil([&] {
        return tools.autoReply().stats(0).replies >= 1 && tools.autoReply().stats(1).replies >= 1;
    });
    // Gives the windows' data time to catch up before they are opened.
    settle(300);

    CommandLibraryWindow *library = form.sendToolsMenu().libraryWindow();
    library->show();
    // The table is found by its object name, so renaming it in the window would make this lookup
    // return null.
    library->findChild<QTableWidget *>(QStringLiteral("commands"))->selectRow(0);
    AutoReplyWindow *rules = form.sendToolsMenu().autoReplyWindow();
    rules->show();
    // Row 1 is the version rule, which has just answered.
    rules->findChild<QTableWidget *>(QStringLiteral("rules"))->selectRow(1);
    settle(300);

    bool ok = library->grab().save(dir + QStringLiteral("/library.png"));
    // save() stands before ok, so the second picture is written even when the first one failed,
    // while the failure is still remembered.
    ok = rules->grab().save(dir + QStringLiteral("/auto-reply.png")) && ok;
    // Disconnects before the result is looked at, so the link is closed on both ways out.
    form.Button3->click();
    if (!ok) {
        std::fprintf(stderr, "cannot save into %s\n", qPrintable(dir));
        return 1;
    }
    return 0;
}
