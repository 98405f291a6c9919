#include "SaveReceivedCommand.h"

#include "../platform/SettingsWrite.h"
#include "../record/SaveJob.h"
#include "../widgets/FileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>
#include <array>

namespace {

struct FormChoice
{
    const char *filter;
    const char *suffix;
    RecordWriter::Form form;
    bool windowsText = false; // with a byte-order mark and CR LF (RecordWriter)
};

// The Windows forms are choices of the list, not a box beside it: Windows'
// own dialog, which the window gets there, shows the list and nothing added.
const std::array<FormChoice, 6> kForms{{
    {"显示的文本 (*.txt)", "txt", RecordWriter::Form::ShownText},
    {"原始字节 (*.bin)", "bin", RecordWriter::Form::RawBytes},
    {"带接收时间的记录 (*.log)", "log", RecordWriter::Form::TimedLog},
    {"Wireshark 抓包 (*.pcapng)", "pcapng", RecordWriter::Form::Capture},
    {"显示的文本，Windows 格式：带 BOM，CRLF 换行 (*.txt)", "txt", RecordWriter::Form::ShownText, true},
    {"带接收时间的记录，Windows 格式：带 BOM，CRLF 换行 (*.log)", "log", RecordWriter::Form::TimedLog, true},
}};
constexpr int kCaptureForm = 3; // the pcapng choice above

const QString kTitle = QStringLiteral("保存接收数据");
const QString kLastFolder = QStringLiteral("save/folder");
const QString kLastForm = QStringLiteral("save/form");
constexpr int kProgressSteps = 1000;

} // namespace

SaveReceivedCommand::SaveReceivedCommand(QWidget *window, const SessionRecord &record,
                                         QObject *parent)
    : QObject(parent), window_(window), record_(record)
{
    thread_.setObjectName(QStringLiteral("save"));
}

SaveReceivedCommand::~SaveReceivedCommand()
{
    // wait() lasts until the job's run() returns, so the job is told to cancel before the thread
    // is asked to quit.
    if (job_)
        job_->cancel();
    thread_.quit();
    thread_.wait();
    delete job_; // its thread has ended
}

RecordWriter::Form SaveReceivedCommand::formOfFilter(int index)
{
    // at() throws for an index outside the table; a negative one becomes huge in the cast and
    // throws too.
    return kForms.at(static_cast<std::size_t>(index)).form;
}

void SaveReceivedCommand::chooseAndSave()
{
    if (saving())
        return;
    if (chooser_) {
        chooser_->raise();
        chooser_->activateWindow();
        return;
    }
    QSettings settings;
    QFileDialog *dialog = FileDialog::make(window_, kTitle,
                                           settings.value(kLastFolder, QDir::homePath()).toString());
    chooser_ = dialog;
    dialog->setObjectName(QStringLiteral("SaveReceivedDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    QStringList filters;
    for (const FormChoice &choice : kForms)
        filters << QString::fromUtf8(choice.filter);
    dialog->setNameFilters(filters);
    const int last = std::clamp(settings.value(kLastForm, 0).toInt(), 0, int(kForms.size()) - 1);
    dialog->selectNameFilter(filters[last]);
    dialog->setDefaultSuffix(QString::fromLatin1(kForms[last].suffix));
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog, filters](const QString &filter) {
        const auto i = filters.indexOf(filter);
        if (i >= 0)
            dialog->setDefaultSuffix(QString::fromLatin1(kForms[i].suffix));
    });
    // Opened, not run: the handler that asked returns at once, and the
    // window goes on receiving while the operator picks a file.
    connect(dialog, &QFileDialog::accepted, this, [this, dialog, filters] {
        if (dialog->selectedFiles().isEmpty())
            return;
        int chosen = std::max<int>(0, filters.indexOf(dialog->selectedNameFilter()));
        const QString fileName = dialog->selectedFiles().constFirst();
        // A capture's name says what it is, whichever form the list showed.
        if (fileName.endsWith(QStringLiteral(".pcapng"), Qt::CaseInsensitive))
            chosen = kCaptureForm;
        const QString where = QStringLiteral("保存接收数据的位置");
        SettingsWrite::write(kLastFolder, QFileInfo(fileName).absolutePath(), where);
        SettingsWrite::write(kLastForm, chosen, where);
        save(fileName, kForms[chosen].form, kForms[chosen].windowsText);
    });
    dialog->open();
}

void SaveReceivedCommand::save(const QString &fileName, RecordWriter::Form form, bool windowsText)
{
    if (saving())
        return;
    job_ = new SaveJob(record_, fileName, form, windowsText);
    job_->moveToThread(&thread_);
    thread_.start();

    progress_ = new QProgressDialog(window_);
    progress_->setObjectName(QStringLiteral("SaveProgress"));
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    progress_->setWindowTitle(kTitle);
    progress_->setLabelText(
        QStringLiteral("正在保存到“%1”…").arg(QDir::toNativeSeparators(fileName)));
    progress_->setCancelButtonText(QStringLiteral("取消"));
    progress_->setRange(0, kProgressSteps);
    progress_->setMinimumDuration(500);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    // The window stays usable: it is still receiving.
    progress_->setWindowModality(Qt::NonModal);
    progress_->setValue(0);
    connect(
        progress_, &QProgressDialog::canceled, job_, [job = job_] { job->cancel(); },
        Qt::DirectConnection);
    connect(job_, &SaveJob::progress, this, [this](qint64 doneBytes, qint64 total) {
        if (progress_ && total > 0)
            progress_->setValue(static_cast<int>(doneBytes * kProgressSteps / total));
    });
    connect(job_, &SaveJob::finished, this, &SaveReceivedCommand::done);
    QMetaObject::invokeMethod(job_, &SaveJob::run, Qt::QueuedConnection);
    emit savingChanged(true);
}

void SaveReceivedCommand::done(RecordWriter::Result result, const QString &error)
{
    const QString fileName = job_->fileName();
    // Closing the dialog says "canceled", which must not reach a job that its
    // own thread may already be deleting.
    if (progress_) {
        QObject::disconnect(progress_, nullptr, job_, nullptr);
        progress_->close();
    }
    job_->deleteLater(); // on its thread, which keeps running for the next save
    // Cleared before the signals below: a handler that starts another save sets job_ anew, and
    // clearing it afterwards would lose that job.
    job_ = nullptr;
    emit savingChanged(false);
    // Other results open no box and are told through finished() alone.
    if (result == RecordWriter::Result::Failed) {
        auto *box = new QMessageBox(
            QMessageBox::Warning, kTitle,
            QStringLiteral("无法保存到文件“%1”：%2\n接收的数据仍全部保留，可以换一个位置再保存。")
                .arg(QDir::toNativeSeparators(fileName), error),
            QMessageBox::Ok, window_);
        box->setObjectName(QStringLiteral("SaveFailed"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    emit finished(fileName, result);
}
