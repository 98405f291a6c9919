// A keystroke in the window's send pane holding 1,000,000 characters, with
// "16进制发送" ticked (the preview marks the pairs that are not hex and gives
// the bytes) against unticked (it marks what code page 936 cannot hold), at
// the end and at the front; and what the preview converted for it; and the
// paste that filled the pane, against a pane without the preview. Two
// panes: hex digits in pairs, and the same with a bad pair, a Korean
// character and a line break in every line. Prints figures; asserts nothing.
//
//   send_preview_bench        (run headless: QT_QPA_PLATFORM=offscreen)

#include "../src/terminal/HexSendPreview.h"
#include "../src/window/TForm1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QStandardPaths>
#include <cstdio>

namespace {

constexpr int kCharacters = 1000000;

QString fill(const QString &line)
{
    QString text;
    text.reserve(kCharacters + line.size());
    while (text.size() < kCharacters)
        text += line;
    text.truncate(kCharacters);
    return text;
}

struct Keystroke
{
    double ms = 0;
    double touched = 0; // characters the preview converted, per key
};

// A character typed and taken back with Backspace at an offset, each key
// with the pass of the event loop that follows it (layout, paint).
Keystroke perKey(TForm1 &form, HexSendPreview &preview, int offset)
{
    constexpr int kKeys = 100;
    CuttingTextEdit *pane = form.RichEdit2;
    QElapsedTimer clock;
    qint64 total = 0;
    const qint64 before = preview.touched();
    for (int i = 0; i < kKeys; ++i) {
        QTextCursor at = pane->textCursor();
        at.setPosition(pane->positionOf(offset));
        pane->setTextCursor(at);
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        clock.start();
        QApplication::sendEvent(pane, &typed);
        QCoreApplication::processEvents();
        QApplication::sendEvent(pane, &back);
        QCoreApplication::processEvents();
        total += clock.nsecsElapsed();
    }
    return {total / 1e6 / (2 * kKeys), double(preview.touched() - before) / (2 * kKeys)};
}

// The text pasted into the pane until the window is idle again.
double msToPaste(CuttingTextEdit &pane, const QString &text)
{
    pane.clear();
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    pane.replaceText(0, 0, text);
    QCoreApplication::processEvents();
    return clock.nsecsElapsed() / 1e6;
}

void bench(TForm1 &form, HexSendPreview &preview, const char *name, const QString &text)
{
    CuttingTextEdit bare; // a send pane with no preview, as big as the window's
    bare.resize(form.RichEdit2->size());
    bare.show();
    const double bareMs = msToPaste(bare, text);
    const qint64 before = preview.touched();
    const double windowMs = msToPaste(*form.RichEdit2, text);
    std::printf("\n%s (%lld characters)\n", name, static_cast<long long>(form.RichEdit2->text().size()));
    std::printf("  %-28s %12.1f ms, %.1f ms in a pane without the preview (%.2f); %lld characters converted\n",
                "pasted", windowMs, bareMs, windowMs / bareMs,
                static_cast<long long>(preview.touched() - before));
    std::printf("  %-28s %12s %12s %14s %12s\n", "", "unticked ms", "ticked ms", "ticked/unticked",
                "converted");
    for (const bool front : {false, true}) {
        const int offset = front ? 1 : kCharacters;
        form.fschk->setChecked(false);
        QCoreApplication::processEvents();
        const Keystroke text = perKey(form, preview, offset);
        form.fschk->setChecked(true);
        QCoreApplication::processEvents();
        const Keystroke hex = perKey(form, preview, offset);
        std::printf("  %-28s %12.3f %12.3f %14.2f %6.0f/%.0f\n",
                    front ? "a keystroke at the front" : "a keystroke at the end", text.ms, hex.ms,
                    hex.ms / text.ms, text.touched, hex.touched);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true); // the window's settings stay the user's
    QApplication app(argc, argv);
    TForm1 form;
    form.show();
    auto *preview = form.findChild<HexSendPreview *>();
    std::printf("Milliseconds per keystroke in the send pane, and characters the preview converted for it\n");
    bench(form, *preview, "Hex digits in pairs", fill(QStringLiteral("7E 01 1A 2B 3C 4D 5E 6F 70 81 92 ")));
    bench(form, *preview, "A bad pair, a Korean character and a line break in each line",
          fill(QString::fromUtf8("7E 0G 1A 2B 3C 4D 5E 6F 70 81 한\n")));
    return 0;
}
