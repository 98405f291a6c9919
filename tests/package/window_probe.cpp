// Preloaded into the installed velkor-terminal by scripts/check-package.sh.
// Once the window has been up for two seconds it prints what it shows (title,
// icon sizes, the language of Qt's own texts) and presses the window's own
// close button, so the check sees the program end the way an operator ends it,
// with nothing added to the program.

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace {

const QString kCloseButton = QStringLiteral("关闭程序");
constexpr int kShownForMs = 2000;
constexpr int kGiveUpMs = 20000;

QPushButton *closeButtonOfShownWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (QPushButton *button : window->findChildren<QPushButton *>())
            if (button->text() == kCloseButton && button->isVisible() && button->isEnabled())
                return button;
    }
    return nullptr;
}

void report(QPushButton *button)
{
    QStringList sizes;
    for (const QSize &size : button->window()->windowIcon().availableSizes())
        sizes << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    std::printf("probe: window \"%s\" shown, icon %s\n",
                qPrintable(button->window()->windowTitle()), qPrintable(sizes.join(' ')));
    // Qt's own texts as the program has them: a field's edit menu, a dialog's buttons.
    QLineEdit field;
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0);
    const QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    texts << buttons.button(QDialogButtonBox::Ok)->text()
          << buttons.button(QDialogButtonBox::Cancel)->text();
    std::printf("probe: Qt texts %s\n", qPrintable(texts.join(QLatin1Char('|'))));
    std::fflush(stdout);
}

void startProbe()
{
    // Runs inside QApplication's constructor: wait for the event loop.
    QMetaObject::invokeMethod(
        qApp,
        [] {
            auto *poll = new QTimer(qApp);
            auto sinceStart = std::make_shared<QElapsedTimer>();
            auto sinceShown = std::make_shared<QElapsedTimer>();
            sinceStart->start();
            QObject::connect(poll, &QTimer::timeout, qApp, [=] {
                QPushButton *button = closeButtonOfShownWindow();
                if (button && !sinceShown->isValid())
                    sinceShown->start();
                if (button && sinceShown->elapsed() >= kShownForMs) {
                    poll->stop();
                    report(button);
                    button->click();
                    return;
                }
                if (!button && sinceStart->elapsed() >= kGiveUpMs) {
                    poll->stop();
                    std::fprintf(stderr, "probe: no window with a \"%s\" button\n",
                                 qPrintable(kCloseButton));
                    QCoreApplication::exit(3);
                }
            });
            poll->start(100);
        },
        Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
