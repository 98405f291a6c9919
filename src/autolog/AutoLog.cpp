#include "AutoLog.h"

#include "AutoLogWriter.h"

#include "../record/SessionRecord.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

AutoLog::AutoLog(const SessionRecord &record, QObject *parent)
    : QObject(parent), record_(record), clock_([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    thread_.setObjectName(QStringLiteral("AutoLog"));
}

AutoLog::~AutoLog()
{
    stop();
}

void AutoLog::apply(const AutoLogSettings &settings)
{
    const bool same = settings == settings_;
    const bool wasRunning = running();
    settings_ = settings;
    if (same && wasRunning == settings.enabled)
        return;
    stop();
    if (!settings.enabled || settings.folder.isEmpty())
        return;
    // The first log holds the session from its start; a log changed while on
    // goes on where it was; one turned on again starts with what comes now.
    qint64 skip = 0;
    if (wasRunning)
        skip = loggedUpTo_;
    else if (loggedUpTo_ >= 0)
        skip = record_.snapshot().entries;
    writer_ = new AutoLogWriter(record_, settings, clock_, skip);
    writer_->moveToThread(&thread_);
    connect(writer_, &AutoLogWriter::failed, this, [this](const QString &file, const QString &reason) {
        // Short enough for the foot bar: the folder is the one the settings show.
        setNotice(QStringLiteral("自动记录写不进 %1：%2").arg(QFileInfo(file).fileName(), reason));
    });
    connect(writer_, &AutoLogWriter::resumed, this, [this] { setNotice(QString()); });
    connect(writer_, &AutoLogWriter::fileOpened, this, &AutoLog::fileOpened);
    thread_.start();
    QMetaObject::invokeMethod(writer_, &AutoLogWriter::start, Qt::QueuedConnection);
}

void AutoLog::stop()
{
    if (!writer_)
        return;
    QMetaObject::invokeMethod(writer_, &AutoLogWriter::finish, Qt::BlockingQueuedConnection);
    loggedUpTo_ = writer_->entriesWritten();
    // Deleted on its own thread, as the thread ends: its timer belongs to
    // that thread's dispatcher.
    writer_->deleteLater();
    writer_ = nullptr;
    thread_.quit();
    thread_.wait();
    setNotice(QString());
}

qint64 AutoLog::entriesWritten() const
{
    return writer_ ? writer_->entriesWritten() : 0;
}

QString AutoLog::currentFile() const
{
    return writer_ ? writer_->currentFile() : QString();
}

void AutoLog::setNotice(const QString &text)
{
    if (text == notice_)
        return;
    notice_ = text;
    emit noticeChanged(text);
}
