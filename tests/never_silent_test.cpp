// The foot bar says why the terminal is not connected, not logged in, or did
// not send, while the status text and colour stay as designed; a send not
// made is a row of the record. Through the real window and a loopback center.

#include "support/FormFixture.h"

#include "../src/record/RecordReader.h"
#include "../src/sessionview/FootBar.h"
#include "../src/sessionview/SessionFigures.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/terminal/ReconnectBackoff.h"

#include <QLabel>
#include <QToolButton>

namespace {

using Kind = RecordEntry::Kind;

class NeverSilentTest : public FormFixture
{
public:
    void logIn() { connectAndLogIn(); }

protected:
    QString notice() const { return form->FootBar1->notice(); }
    bool noticeContains(const char *words, int limitMs = 3000)
    {
        // The notice is fetched again on each poll, so text that changes meanwhile, such as a
        // countdown, is still caught.
        return waitUntil([&] { return notice().contains(face(words)); }, limitMs);
    }

    std::vector<RecordEntry> entriesOf(Kind kind)
    {
        const SessionRecord &record = form->receiveHistory().record();
        RecordReader reader(record, record.snapshot());
        std::vector<RecordEntry> out;
        RecordEntry e;
        while (reader.next(&e))
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
};

// One row of the connect table: arrange spoils one condition before the click, and status and
// notice are the texts expected afterwards.
struct ConnectCase
{
    const char *name;
    std::function<void(NeverSilentTest &, TForm1 &, Center &)> arrange;
    const char *status;  // exactly as designed
    const char *notice;  // words the foot bar shows
    bool refuses = false; // the center stops listening
};

TEST_F(NeverSilentTest, TheFootBarSaysWhyAConnectGotNoLoggedInLink)
{
    const std::vector<ConnectCase> cases = {
        {"refused", [](NeverSilentTest &, TForm1 &, Center &c) { c.stopListening(); },
         "未连接中心", "未连接：中心拒绝连接", true},
        {"port not a number",
         [](NeverSilentTest &, TForm1 &f, Center &) { f.Edit2->setText(QStringLiteral("28x1")); },
         "未连接中心", "中心端口“28x1”不是 1–65535 的数"},
        {"device number too short",
         [](NeverSilentTest &, TForm1 &f, Center &) { f.Edit3->setText(QStringLiteral("123")); },
         "已找到中心", "设备编号去掉首尾空白后须为 11 个字节（汉字算 2 个），现为 3 个，未发送登录帧"},
        {"device number not code page 936",
         [](NeverSilentTest &, TForm1 &f, Center &) {
             // Ten digits and one emoji: the expected notice names the character outside the code
             // page, not the length.
             f.Edit3->setText(QString::fromUtf8("1234567891\xF0\x9F\x98\x80"));
         },
         "已找到中心", "设备编号含有代码页 936 以外的字符"},
    };
    for (const ConnectCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so it is undone first; each row then starts
        // without the previous row's edits.
        TearDown();
        SetUp();
        c.arrange(*this, *form, center);
        clickConnect();
        // The status must be right as soon as clickConnect returns, whereas the notice gets up to
        // three seconds.
        EXPECT_EQ(status(), face(c.status));
        EXPECT_TRUE(noticeContains(c.notice)) << notice().toStdString();
        EXPECT_TRUE(form->FootBar1->noticeLabel()->isVisible());
        if (c.refuses)
            center.listenAgain();
    }
}

TEST_F(NeverSilentTest, AReconnectWaitCountsDownItsSeconds)
{
    // With 2000 ms the countdown starts at 2, so the test can see it step to 1 before the next
    // attempt.
    form->Timer2->setInterval(2000);
    form->dxchk->setChecked(true);
    center.stopListening();
    clickConnect();
    EXPECT_EQ(status(), face("未连接中心"));
    EXPECT_EQ(groupColour(*form), silver());
    ASSERT_TRUE(noticeContains("2 秒后重连")) << notice().toStdString();
    EXPECT_TRUE(notice().startsWith(face("未连接：中心拒绝连接")));
    ASSERT_TRUE(noticeContains("1 秒后重连")) << notice().toStdString();
    // Once connected and logged in, nothing is left to say.
    center.listenAgain();
    // Five seconds covers the rest of the current wait and one more full 2 s round.
    ASSERT_TRUE(waitUntil([&] { return status() == face("已连接中心"); }, 5000));
    EXPECT_EQ(notice(), QString());
    EXPECT_FALSE(form->FootBar1->noticeLabel()->isVisible());
}

// After links that died at their login the reconnect waits its back-off, not
// the retry timer: that wait is counted down too.
TEST_F(NeverSilentTest, TheBackoffWaitAfterADropIsCountedDownToo)
{
    form->Timer2->setInterval(20000); // the longest wait: the back-off's own is shorter
    form->reconnectBackoff->setFirstWait(400);
    form->dxchk->setChecked(true);
    // The first two links end at their login: the first drop is answered at
    // once, the second waits; the third link lives.
    center.closeOnReceipt(login("12345678910").size(), 2);
    clickConnect();
    ASSERT_TRUE(noticeContains("连接已断开，1 秒后重连")) << notice().toStdString();
    EXPECT_TRUE(form->reconnectBackoff->waiting());
    EXPECT_FALSE(form->Timer2->enabled());
    ASSERT_TRUE(waitUntil([&] { return status() == face("已连接中心"); }));
    EXPECT_EQ(center.connections(), 3);
    EXPECT_EQ(notice(), QString());
}

TEST_F(NeverSilentTest, ASendWithoutALinkIsToldAndRecorded)
{
    form->RichEdit2->setPlainText(QStringLiteral("ping"));
    struct SendCase
    {
        const char *origin;
        std::function<void(TForm1 &)> click;
    };
    const std::vector<SendCase> cases = {
        {"发送数据", [](TForm1 &f) { f.Button2->click(); }},
        {"应答更新成功", [](TForm1 &f) { f.SpeedButton1->click(); }},
        {"应答更新失败", [](TForm1 &f) { f.SpeedButton2->click(); }},
    };
    std::size_t rows = 0;
    for (const SendCase &c : cases) {
        SCOPED_TRACE(c.origin);
        c.click(*form);
        // Read without waiting: the notice has to be in place before click() returns.
        EXPECT_EQ(notice(), face("“") + face(c.origin) + face("”未发送：未连接中心"));
        const std::vector<RecordEntry> notSent = entriesOf(Kind::NotSent);
        // The record accumulates over the loop, so the expected total goes 1, 2, 3: exactly one
        // new row per click.
        ASSERT_EQ(notSent.size(), ++rows);
        // The row holds origin, newline, reason as UTF-8, for example "发送数据\n未连接中心".
        EXPECT_EQ(notSent.back().bytes, (face(c.origin) + face("\n未连接中心")).toUtf8());
    }
    EXPECT_EQ(status(), face("未连接中心")); // the status is not touched
    EXPECT_TRUE(entriesOf(Kind::Sent).empty());
}

// At the window's designed size every word of the foot bar shows whole: the
// notice in its short form (the whole words in its tooltip), what will be
// sent, and as many whole figures as fit; nothing overlaps the buttons.
TEST_F(NeverSilentTest, TheFootBarShowsItsWordsWholeAtTheDesignedSize)
{
    struct Case
    {
        const char *name;
        std::function<void(NeverSilentTest &, TForm1 &, Center &)> arrange;
        const char *brief; // the short form shown, without the seconds
        const char *whole; // the start of the tooltip's words
        bool hex = false;  // the hex preview shows too
    };
    const auto refused = [](NeverSilentTest &, TForm1 &f, Center &c) {
        f.Timer2->setInterval(20000);
        f.dxchk->setChecked(true);
        c.stopListening();
        f.Button1->click();
    };
    const auto busy = [](NeverSilentTest &t, TForm1 &f, Center &) {
        ReceiveHistory &history = f.receiveHistory();
        for (int i = 0; i < 3; ++i) {
            history.chunkTaken(QByteArray(123456, 'x'), false);
            history.sent(QByteArray(54321, 'y'), QStringLiteral("发送数据"));
        }
        t.logIn();
    };
    const std::vector<Case> cases = {
        {"refused, counting down", refused, "拒绝连接，", "未连接：中心拒绝连接（127.0.0.1 端口 "},
        {"refused, with the hex preview", refused, "拒绝连接，",
         "未连接：中心拒绝连接（127.0.0.1 端口 ", true},
        {"connected, busy figures, the hex preview", busy, nullptr, nullptr, true},
        {"device number too short",
         [](NeverSilentTest &, TForm1 &f, Center &) {
             f.Edit3->setText(QStringLiteral("123"));
             f.Button1->click();
         },
         "设备编号有误，未登录", "设备编号去掉首尾空白后须为 11 个字节", true},
        {"not sent",
         [](NeverSilentTest &, TForm1 &f, Center &) {
             f.RichEdit2->setPlainText(QStringLiteral("7e 01 01"));
             f.Button2->click();
         },
         "“发送数据”未发送", "“发送数据”未发送：未连接中心", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        form->resize(566, form->height());
        if (c.hex) {
            form->fschk->setChecked(true);
            form->RichEdit2->setPlainText(QStringLiteral("7e 01 01 7e 00 00 00 1a bc"));
        }
        c.arrange(*this, *form, center);
        FootBar *bar = form->FootBar1;
        if (c.brief) {
            ASSERT_TRUE(waitUntil([&] { return bar->noticeBrief().startsWith(face(c.brief)); }))
                << bar->noticeBrief().toStdString();
        }
        settle(600); // the figures come round again
        ASSERT_EQ(bar->width(), 566);
        QLabel *notice = bar->noticeLabel();
        QLabel *preview = bar->sendPreviewLabel();
        QLabel *figures = bar->figuresLabel();
        const QFontMetrics metrics = notice->fontMetrics();
        int buttonsFrom = bar->width();
        for (QToolButton *b : bar->findChildren<QToolButton *>())
            buttonsFrom = std::min(buttonsFrom, b->x());
        int end = 0;
        for (QLabel *label : {notice, preview, figures}) {
            if (label->isHidden())
                continue;
            SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
            EXPECT_FALSE(label->text().isEmpty());
            EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width());
            if (label != preview) {
                EXPECT_FALSE(label->text().contains(QChar(0x2026)));
            }
            EXPECT_GE(label->x(), end); // in order, none over another
            end = label->x() + label->width();
            EXPECT_LE(end, buttonsFrom);
        }
        EXPECT_EQ(notice->isVisible(), c.brief != nullptr);
        if (c.brief) {
            // The whole words where they fit with the rest, else the short form.
            EXPECT_TRUE(notice->text() == bar->noticeBrief() || notice->text() == bar->notice());
            EXPECT_TRUE(notice->toolTip().startsWith(face(c.whole)))
                << notice->toolTip().toStdString();
            EXPECT_EQ(notice->toolTip(), bar->notice());
            if (QString(face(c.brief)).endsWith(face("，"))) {
                EXPECT_TRUE(notice->text().endsWith(face(" 秒后重连")));
                EXPECT_TRUE(notice->toolTip().endsWith(
                    notice->text().mid(notice->text().indexOf(face("，")))));
            }
        }
        EXPECT_EQ(preview->isVisible(), c.hex);
        if (c.hex) {
            // Whole, or its first words followed by " …": a byte is never cut.
            const QString shown = preview->text();
            const QString whole = bar->sendPreview();
            const QString more = face(" …");
            EXPECT_TRUE(shown == whole ||
                        (shown.endsWith(more) &&
                         whole.startsWith(shown.chopped(more.size()) + QLatin1Char(' '))))
                << shown.toStdString() << " of " << whole.toStdString();
            EXPECT_TRUE(shown.startsWith(face("16进制发送 ")) && shown.contains(face(" 字节：7E")))
                << shown.toStdString();
            EXPECT_EQ(preview->toolTip(), whole);
        }
        // The figures shown are the first of them, each whole.
        const QStringList parts = form->sessionFigures().briefParts();
        bool whole = false;
        for (qsizetype n = 1; n <= parts.size(); ++n)
            whole = whole || figures->text() == parts.mid(0, n).join(QStringLiteral("  "));
        EXPECT_TRUE(whole) << figures->text().toStdString();
        if (!c.brief) {
            EXPECT_TRUE(figures->text().contains(face("发 "))) << figures->text().toStdString();
        }
        center.listenAgain();
    }
}

// Where there is room (a wider window), the bar shows the whole words.
TEST_F(NeverSilentTest, AWiderBarShowsTheWholeWords)
{
    form->resize(1000, form->height());
    form->Timer2->setInterval(20000);
    form->dxchk->setChecked(true);
    center.stopListening();
    clickConnect();
    QLabel *label = form->FootBar1->noticeLabel();
    ASSERT_TRUE(waitUntil([&] { return label->text().startsWith(face("未连接：中心拒绝连接（127.0.0.1 端口 ")); }))
        << label->text().toStdString();
    EXPECT_EQ(label->text(), form->FootBar1->notice());
    EXPECT_TRUE(label->text().endsWith(face(" 秒后重连")));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    // Narrowed to the designed width, the short form.
    form->resize(566, form->height());
    EXPECT_TRUE(waitUntil([&] { return label->text().startsWith(face("拒绝连接，")); }))
        << label->text().toStdString();
    center.listenAgain();
}

} // namespace
