#pragma once

#include "../record/RecordWriter.h"

#include <QObject>
#include <QPointer>
#include <QThread>

class QFileDialog;
class QProgressDialog;
class QWidget;
class SaveJob;

// "保存接收数据…": writes the whole session's record to a file the operator
// picks, as the text shown, the raw bytes, a timed log or a pcapng capture
// (also whenever the name ends in .pcapng). The file is written
// on a thread of its own behind a progress dialog that can cancel; the window
// goes on receiving meanwhile. A file that cannot be written is named in a
// message with the reason; the record keeps everything either way.
class SaveReceivedCommand : public QObject
{
    Q_OBJECT
public:
    SaveReceivedCommand(QWidget *window, const SessionRecord &record, QObject *parent = nullptr);
    ~SaveReceivedCommand() override; // a save under way is cancelled

    // Asks for the file and its form, then saves; returns while the dialog is open.
    void chooseAndSave();
    // windowsText: the text forms with a byte-order mark and CR LF (RecordWriter).
    void save(const QString &fileName, RecordWriter::Form form, bool windowsText = false);
    bool saving() const { return job_ != nullptr; }

    static RecordWriter::Form formOfFilter(int index);

signals:
    void savingChanged(bool saving);
    void finished(const QString &fileName, RecordWriter::Result result);

private:
    void done(RecordWriter::Result result, const QString &error);

    QWidget *window_;
    const SessionRecord &record_;
    QThread thread_;
    SaveJob *job_ = nullptr;
    QPointer<QProgressDialog> progress_;
    QPointer<QFileDialog> chooser_; // open while the operator picks the file
};
