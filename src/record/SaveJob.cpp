#include "SaveJob.h"

#include <QSaveFile>

SaveJob::SaveJob(const SessionRecord &record, const QString &fileName, RecordWriter::Form form,
                 bool windowsText)
    : record_(record), upTo_(record.snapshot()), fileName_(fileName), form_(form), windowsText_(windowsText)
{
}

void SaveJob::run()
{
    QSaveFile file(fileName_);
    if (!file.open(QIODevice::WriteOnly)) {
        emit finished(RecordWriter::Result::Failed, file.errorString());
        return;
    }
    RecordWriter writer(record_, upTo_, form_);
    writer.setCancelFlag(&cancel_);
    writer.setWindowsText(windowsText_);
    writer.setProgress([this](qint64 done, qint64 total) { emit progress(done, total); });
    const RecordWriter::Result result = writer.write(file);
    if (result != RecordWriter::Result::Written) {
        file.cancelWriting();
        emit finished(result, writer.error());
        return;
    }
    if (!file.commit()) {
        emit finished(RecordWriter::Result::Failed, file.errorString());
        return;
    }
    emit finished(RecordWriter::Result::Written, QString());
}
