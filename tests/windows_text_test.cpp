// Saved text for older Windows programs: picked among the save dialog's
// forms, the text gets a byte-order mark and CR LF line ends; the choice is
// remembered; raw bytes stay exactly what came.

#include "support/FormFixture.h"

#include "../src/terminal/ReceiveHistory.h"
#include "../src/terminal/SaveReceivedCommand.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// The UTF-8 byte-order mark.
const QByteArray kMark("\xEF\xBB\xBF");

// Opened without the Text flag, so line ends reach the test untranslated. A file that can't be
// opened gives a marker text, which can't be mistaken for an empty file.
QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// Each test feeds bytes in through the center, saves them through the real dialog or directly, and
// compares the file's bytes. The save settings are shared between tests through QSettings, so they
// are removed around each one.
class WindowsTextTest : public LoggedInFixture
{
protected:
    void SetUp() override
    {
        // Removes the whole group before the base class sets up, so a form remembered from an
        // earlier run can't become the default here.
        QSettings().remove(QStringLiteral("save"));
        LoggedInFixture::SetUp();
    }
    void TearDown() override
    {
        LoggedInFixture::TearDown();
        // After the base class has torn down, so whatever was stored until then goes too.
        QSettings().remove(QStringLiteral("save"));
    }

    // Returns once the record has grown by exactly the bytes sent. The count is read before
    // sending, or bytes that arrived quickly would be part of the baseline and the wait would
    // never end.
    void sendAndRecord(const QByteArray &bytes)
    {
        const qint64 before = form->receiveHistory().record().receivedBytes();
        center.send(link, bytes);
        ASSERT_TRUE(waitUntil(
            [&] { return form->receiveHistory().record().receivedBytes() == before + bytes.size(); }));
    }

    // Saves without the dialog. A save that doesn't finish in 30 seconds is reported as Cancelled,
    // which fails the caller's comparison with Written.
    RecordWriter::Result saveAs(const QString &file, RecordWriter::Form how, bool windowsText)
    {
        // Connected before the save starts, so a signal emitted at once is counted too.
        QSignalSpy finished(&form->saveReceived(), &SaveReceivedCommand::finished);
        form->saveReceived().save(file, how, windowsText);
        if (!waitUntil([&] { return finished.count() == 1; }, 30000))
            return RecordWriter::Result::Cancelled;
        return finished[0][1].value<RecordWriter::Result>();
    }

    // Opens the save dialog and hands it to answer once it shows.
    void withDialog(const std::function<void(QFileDialog *)> &answer)
    {
        bool answered = false;
        QTimer poll;
        // The timer is running before the dialog opens. If chooseAndSave() blocks in the dialog's
        // event loop, the timer still fires there; if it returns at once, the wait below drives
        // it.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || answered)
                return;
            // Set before the call, because answer may run events and let the timer fire again on
            // the same dialog.
            answered = true;
            answer(dialog);
        });
        poll.start(10);
        form->saveReceived().chooseAndSave();
        EXPECT_TRUE(waitUntil([&] { return answered; }, 10000));
    }

    // Picks a form as a user would. setCurrentIndex() alone doesn't emit activated or
    // textActivated, which Qt keeps for user choices, so both are emitted by hand. The combo box
    // is found by its name inside Qt's own dialog; a native dialog has none.
    static void chooseForm(QFileDialog *dialog, int index)
    {
        auto *forms = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(forms, nullptr);
        forms->setCurrentIndex(index);
        emit forms->activated(index);
        emit forms->textActivated(forms->itemText(index));
    }

    QTemporaryDir dir;
};

TEST_F(WindowsTextTest, PickedInTheDialogTheTextGetsItsMarkAndCrLfAndTheChoiceIsKept)
{
    // Three kinds of line end, CR LF, LF and a lone CR, and two characters in code page 936. The
    // pane shows each end as one LF.
    sendAndRecord("line one\r\nline two\n\xD6\xD0\xCE\xC4\r");
    ASSERT_TRUE(waitUntil([&] { return form->RichEdit1->text().endsWith(QStringLiteral("中文\n")); }));
    const QString shown = form->RichEdit1->text();
    const QString base = dir.filePath(QStringLiteral("windows"));
    QSignalSpy finished(&form->saveReceived(), &SaveReceivedCommand::finished);
    QString picked;
    withDialog([&](QFileDialog *dialog) {
        EXPECT_EQ(dialog->selectedNameFilter(), dialog->nameFilters().value(0)); // UTF-8 and LF unless asked
        const qsizetype windows = dialog->nameFilters().indexOf(
            QStringLiteral("显示的文本，Windows 格式：带 BOM，CRLF 换行 (*.txt)"));
        ASSERT_GE(windows, 0) << dialog->nameFilters().join(QLatin1Char('|')).toStdString();
        chooseForm(dialog, int(windows));
        picked = dialog->selectedNameFilter();
        dialog->selectFile(base);
        // accept() is protected in QFileDialog but public in QDialog; being virtual, the dialog's
        // own version still runs.
        static_cast<QDialog *>(dialog)->accept();
    });
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 10000));
    // The name was entered without a suffix, so the save must have added .txt.
    EXPECT_EQ(finished[0][0].toString(), base + QStringLiteral(".txt"));
    QByteArray want = shown.toUtf8();
    want.replace('\n', "\r\n");
    EXPECT_EQ(readFile(base + QStringLiteral(".txt")), kMark + want);
    EXPECT_TRUE(want.contains("line one\r\nline two\r\n中文\r\n"));

    // The next dialog offers the same form first.
    withDialog([&](QFileDialog *dialog) {
        EXPECT_EQ(dialog->selectedNameFilter(), picked);
        static_cast<QDialog *>(dialog)->reject();
    });
}

TEST_F(WindowsTextTest, TheTimedLogEndsEachLineWithCrLfAndRawBytesStayAsTheyCame)
{
    sendAndRecord("first\r\n");
    form->RichEdit2->setPlainText(QStringLiteral("7E 01"));
    form->fschk->setChecked(true);
    form->Button2->click();
    // Waiting for the sent bytes puts them in the record between "first" and "second".
    ASSERT_TRUE(waitUntil([&] { return center.received(link).endsWith("\x7E\x01"); }));
    sendAndRecord("second\nthird\r");

    const QString log = dir.filePath(QStringLiteral("timed.log"));
    ASSERT_EQ(saveAs(log, RecordWriter::Form::TimedLog, true), RecordWriter::Result::Written);
    const QByteArray text = readFile(log);
    ASSERT_TRUE(text.startsWith(kMark));
    EXPECT_TRUE(text.endsWith("\r\n"));
    // Equal counts here and on the next line rule out a bare LF or a bare CR: either would raise
    // its own count above that of the pairs.
    EXPECT_EQ(text.count('\n'), text.count("\r\n")) << text.toStdString();
    EXPECT_EQ(text.count('\r'), text.count("\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(" >>[")) << text.toStdString(); // the sent line too
    EXPECT_TRUE(text.contains(" second\r\nthird\r\n")) << text.toStdString();

    const QString raw = dir.filePath(QStringLiteral("raw.bin"));
    // Windows text is asked for here too and must change nothing: no mark, mixed line ends kept,
    // the sent 7E 01 left out, 7 + 7 + 6 = 20 bytes.
    ASSERT_EQ(saveAs(raw, RecordWriter::Form::RawBytes, true), RecordWriter::Result::Written);
    EXPECT_EQ(readFile(raw), QByteArray("first\r\nsecond\nthird\r"));
}

} // namespace
