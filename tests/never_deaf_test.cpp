// The window goes on receiving, recording and answering while any of its
// dialogs is open: through the real window and a center on loopback.

#include "support/FormFixture.h"

#include "../src/record/RecordReader.h"
#include "../src/sendtools/SendTools.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/terminal/ReceivePaneMenu.h"
#include "../src/terminal/SaveReceivedCommand.h"
#include "../src/toolwindows/CommandLibraryWindow.h"
#include "../src/toolwindows/SendToolsMenu.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

namespace {

using Kind = RecordEntry::Kind;

class NeverDeafTest : public LoggedInFixture
{
protected:
    const SessionRecord &record() { return form->receiveHistory().record(); }

    std::vector<RecordEntry> chunks()
    {
        RecordReader reader(record(), record().snapshot());
        std::vector<RecordEntry> out;
        RecordEntry e;
        while (reader.next(&e))
            if (e.isChunk())
                out.push_back(e);
        return out;
    }

    static QDialog *openDialog(const char *name)
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name) && w->isVisible())
                return qobject_cast<QDialog *>(w);
        return nullptr;
    }

    // Closes every dialog still open: ends a modal loop that held the test.
    static void closeDialogs()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                d->reject();
    }
};

struct DialogCase
{
    const char *name;   // the dialog's object name
    const char *opener; // what the operator did
    std::function<void(TForm1 &)> open;
};

QPushButton *libraryButton(TForm1 &form, const char *name)
{
    return form.sendToolsMenu().libraryWindow()->findChild<QPushButton *>(QLatin1String(name));
}

// Each kind of dialog the window has, opened as the operator opens it: the
// file dialogs from a click that the window handles like any other event,
// the message box from a save that failed.
const std::vector<DialogCase> &dialogCases()
{
    static const std::vector<DialogCase> cases = {
        {"SaveReceivedDialog", "保存接收数据…",
         [](TForm1 &f) { f.receiveMenu().saveAction()->trigger(); }},
        {"ImportDialog", "常用命令 导入…", [](TForm1 &f) { libraryButton(f, "import")->click(); }},
        {"ExportDialog", "常用命令 导出…", [](TForm1 &f) { libraryButton(f, "export")->click(); }},
        {"SaveFailed", "保存失败的消息",
         [](TForm1 &f) {
             f.saveReceived().save(QStringLiteral("/nonexistent-folder/x.txt"),
                                   RecordWriter::Form::RawBytes);
         }},
    };
    return cases;
}

TEST_F(NeverDeafTest, ReceivesRecordsAndAnswersWhileEachKindOfDialogIsOpen)
{
    form->sendTools().autoReply().setEnabled(0, true); // 7E 02 ... is answered 7E 01 01
    form->sendTools().autoReply().setIdleGapMs(20);      // a pause ends a frame
    const QByteArray text = QByteArray("\xCE\xC2\xB6\xC8", 4); // 温度
    const QByteArray frame = QByteArray::fromHex("7E02100001");
    const QByteArray reply = QByteArray::fromHex("7E0101");
    for (const DialogCase &c : dialogCases()) {
        SCOPED_TRACE(c.opener);
        // A modal loop that held the poll would hold the test too: it ends by this.
        QTimer rescue;
        rescue.setSingleShot(true);
        QObject::connect(&rescue, &QTimer::timeout, [] { closeDialogs(); });
        rescue.start(3000);

        // The operator's event comes while the poll waits for data, and is
        // handled wherever the window handles events then.
        QMetaObject::invokeMethod(form.get(), [&] { c.open(*form); }, Qt::QueuedConnection);
        form->Timer1Timer();
        ASSERT_TRUE(waitUntil([&] { return openDialog(c.name) != nullptr; }, 2000))
            << "the dialog did not open, or held the poll until it closed";
        ASSERT_TRUE(rescue.isActive());
        rescue.stop();

        const std::size_t before = chunks().size();
        const qsizetype answered = center.received(link).size();
        center.send(link, text);
        ASSERT_TRUE(waitUntil([&] { return chunks().size() == before + 1; }));
        settle(100); // the text is a frame of its own
        const qint64 secondSentAt = QDateTime::currentMSecsSinceEpoch();
        center.send(link, frame);
        ASSERT_TRUE(waitUntil([&] { return chunks().size() == before + 2; }));
        const std::vector<RecordEntry> got = chunks();
        // Each chunk its own row, stamped when it came, not when the dialog closed.
        EXPECT_EQ(got[before].bytes, text);
        EXPECT_EQ(got[before + 1].bytes, frame);
        EXPECT_LE(got[before].msecsSinceEpoch, secondSentAt);
        // The rule answered, and the operator's click on the window was sent.
        ASSERT_TRUE(waitUntil([&] { return center.received(link).size() == answered + 3; }));
        form->SpeedButton1->click();
        ASSERT_TRUE(waitUntil([&] { return center.received(link).size() == answered + 6; }));
        EXPECT_EQ(center.received(link).mid(answered), reply + reply);
        EXPECT_NE(openDialog(c.name), nullptr) << "all of it while the dialog stayed open";
        if (qobject_cast<QFileDialog *>(openDialog(c.name))) {
            EXPECT_GE(openDialog(c.name)->width(), 760) << "room for the columns";
        }
        closeDialogs();
        ASSERT_TRUE(waitUntil([&] { return openDialog(c.name) == nullptr; }));
    }
}

} // namespace
