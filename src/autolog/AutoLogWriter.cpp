/*
 * Copies the session record to log files in rounds driven by a timer, with the received bytes
 * beside them if asked. Each cycle first flushes what an earlier one left, then reads new entries
 * into pending_ and pendingRaw_ and hands them to writePending, which opens files as needed. A
 * failed write keeps the unsent rest and sets failing_, which stops the reading until a retry
 * succeeds. start, cycle and finish share this state without a lock, so they belong on the
 * writer's own thread.
 */
#include "AutoLogWriter.h"

#include "../platform/FileSync.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimer>

namespace {

constexpr qsizetype kWriteAt = 1024 * 1024; // pending bytes written at once, also within a round

// Group 1 is the time stamp, by which removeOld sorts and dates files; the optional suffix is the
// counter openNext adds when a name is taken.
const QRegularExpression &namePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^velkor-(\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d)(-\\d+)?\\.log$"));
    return pattern;
}

qint64 dayOf(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).date().toJulianDay();
}

// Writes all of bytes, taking what went out from its front.
bool writeAll(QFile &file, QByteArray &bytes)
{
    // On failure bytes holds just the unsent rest: of 10 bytes with 6 taken, 4 remain for the
    // retry, so nothing goes out twice.
    while (!bytes.isEmpty()) {
        const qint64 n = file.write(bytes);
        if (n <= 0)
            return false;
        bytes.remove(0, n);
    }
    return true;
}

QString writeFailure(const QFile &file)
{
    if (file.error() == QFileDevice::ResourceError)
        return QStringLiteral("磁盘已满（%1）").arg(file.errorString());
    return QStringLiteral("写入失败（%1）").arg(file.errorString());
}

} // namespace

// The counter starts at skipEntries, so it gives a position in the record, which AutoLog can pass
// to the next writer as its skip.
AutoLogWriter::AutoLogWriter(const SessionRecord &record, const AutoLogSettings &settings,
                             std::function<qint64()> clock, qint64 skipEntries)
    : record_(record), settings_(settings), clock_(std::move(clock)),
      reader_(record, RecordSnapshot{}), skip_(skipEntries), entriesWritten_(skipEntries)
{
}

AutoLogWriter::~AutoLogWriter() = default;

QString AutoLogWriter::currentFile() const
{
    QMutexLocker lock(&nameMutex_);
    return currentFile_;
}

bool AutoLogWriter::isLogName(const QString &fileName)
{
    return namePattern().match(fileName).hasMatch();
}

void AutoLogWriter::start()
{
    // Made here and not in the constructor, because a QTimer has to be started on the thread it
    // lives in.
    timer_ = new QTimer(this);
    timer_->setInterval(kIntervalMs);
    connect(timer_, &QTimer::timeout, this, &AutoLogWriter::cycle);
    timer_->start();
    sinceSync_.start();
    cycle();
}

void AutoLogWriter::finish()
{
    if (timer_)
        timer_->stop();
    cycle();
    syncIfDue(true);
    closeFiles();
}

void AutoLogWriter::cycle()
{
    // What waits from an earlier round goes first: the lines keep their order.
    if (!writePending())
        return;
    // A new day starts a new file, also when nothing comes.
    if (log_.isOpen() && dayOf(clock_()) != fileDay_)
        closeFiles();
    reader_.extendTo(record_.snapshot());
    RecordEntry entry;
    // The lines carry state (a character split between chunks): the skipped
    // entries are read through, not written.
    for (QByteArray unused; skip_ > 0 && reader_.next(&entry); unused.clear()) {
        lines_.append(entry, &unused);
        --skip_;
    }
    // The record held fewer entries than the skip; the rest is skipped in later rounds.
    if (skip_ > 0)
        return;
    // While the folder takes nothing, the entries wait in the record, not here.
    while (!failing_ && reader_.next(&entry)) {
        // Checked before an entry is added, so a file may pass the limit by an entry's lines. With
        // a limit of 1000, 700 written and 300 pending, the 300 are flushed, the file is closed
        // and the entry goes to the next one; at 999 it still goes into this one.
        if (log_.isOpen() && fileBytes_ + pending_.size() >= settings_.maxFileBytes &&
            writePending())
            closeFiles();
        // Done even if the flush above failed: the reader has moved past this entry, so it would
        // be lost otherwise.
        lines_.append(entry, &pending_);
        if (settings_.rawBytes && entry.isChunk())
            pendingRaw_ += entry.bytes;
        ++pendingEntries_;
        if (pending_.size() >= kWriteAt || pendingRaw_.size() >= kWriteAt)
            writePending();
    }
    if (!failing_ && writePending())
        syncIfDue(false);
}

bool AutoLogWriter::writePending()
{
    if (pending_.isEmpty() && pendingRaw_.isEmpty()) {
        entriesWritten_.fetch_add(pendingEntries_);
        pendingEntries_ = 0;
        return true;
    }
    QString file;
    QString reason;
    // Files are opened only once there are bytes for them, so a quiet day creates none.
    if (!log_.isOpen() && !openNext(&file, &reason)) {
        fail(file, reason);
        return false;
    }
    const qsizetype size = pending_.size();
    if (!writeAll(log_, pending_)) {
        fileBytes_ += size - pending_.size();
        fail(log_.fileName(), writeFailure(log_));
        closeFiles();
        return false;
    }
    fileBytes_ += size;
    // If this fails, the lines are already out and pending_ is empty; only the raw rest is
    // retried, in a new pair of files.
    if (raw_.isOpen() && !writeAll(raw_, pendingRaw_)) {
        fail(raw_.fileName(), writeFailure(raw_));
        closeFiles();
        return false;
    }
    pendingRaw_.clear();
    // Counted only after the writes went through; after a failure the entries stay in
    // pendingEntries_ for the retry.
    entriesWritten_.fetch_add(pendingEntries_);
    pendingEntries_ = 0;
    unsynced_ = true;
    if (failing_) {
        failing_ = false;
        emit resumed(log_.fileName());
    }
    return true;
}

bool AutoLogWriter::openNext(QString *file, QString *reason)
{
    const qint64 now = clock_();
    const QDir folder(settings_.folder);
    const QFileInfo place(settings_.folder);
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString base = QStringLiteral("velkor-") + stamp;
    // The base must be free for both endings, so that a log and its .bin share one name; a second
    // file within the same second gets -2, the next -3.
    for (int n = 2; QFileInfo::exists(folder.filePath(base + QStringLiteral(".log"))) ||
                    QFileInfo::exists(folder.filePath(base + QStringLiteral(".bin")));
         ++n)
        base = QStringLiteral("velkor-%1-%2").arg(stamp).arg(n);
    *file = folder.filePath(base + QStringLiteral(".log"));
    if (!place.exists() && !QDir().mkpath(settings_.folder)) {
        *reason = QStringLiteral("文件夹不存在，也无法创建");
        return false;
    }
    // Asked afresh, because place may still hold what it cached before mkpath.
    if (!QFileInfo(settings_.folder).isDir()) {
        *reason = QStringLiteral("该路径不是文件夹");
        return false;
    }
    // Unbuffered: each round's lines reach the system when written.
    log_.setFileName(*file);
    if (!log_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *reason = QStringLiteral("无法创建文件（%1）").arg(log_.errorString());
        return false;
    }
    if (settings_.rawBytes) {
        raw_.setFileName(folder.filePath(base + QStringLiteral(".bin")));
        if (!raw_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            *file = raw_.fileName();
            *reason = QStringLiteral("无法创建文件（%1）").arg(raw_.errorString());
            log_.close();
            return false;
        }
    }
    fileBytes_ = 0;
    fileDay_ = dayOf(now);
    {
        QMutexLocker lock(&nameMutex_);
        currentFile_ = *file;
    }
    emit fileOpened(*file);
    removeOld(now);
    return true;
}

void AutoLogWriter::closeFiles()
{
    if (log_.isOpen()) {
        syncIfDue(true);
        log_.close();
    }
    raw_.close();
}

// The operator keeps so many files, or the files of so many days; the one
// being written always stays.
void AutoLogWriter::removeOld(qint64 now)
{
    QDir folder(settings_.folder);
    QStringList names;
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name))
        if (isLogName(name))
            names.append(name);
    // Newest first; the stamp has a fixed width, so text order is time order.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const QString stampA = namePattern().match(a).captured(1);
        const QString stampB = namePattern().match(b).captured(1);
        if (stampA != stampB)
            return stampA > stampB;
        return a.size() != b.size() ? a.size() > b.size() : a > b; // "-10" after "-9"
    });
    const QString current = QFileInfo(log_.fileName()).fileName();
    // The cast keeps the product in 64 bits: 30 days are 2592000000 ms, beyond a 32-bit int.
    const qint64 oldest = now - qint64(settings_.keepDays) * 24 * 3600 * 1000;
    int kept = 0;
    for (const QString &name : names) {
        bool keep = name == current;
        if (!keep && settings_.keep == AutoLogSettings::Keep::Count) {
            // One place is taken by the current file: with keepCount 3 the two newest others stay.
            keep = kept < settings_.keepCount - 1;
        } else if (!keep) {
            const QDateTime at = QDateTime::fromString(namePattern().match(name).captured(1),
                                                       QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
            keep = at.isValid() && at.toMSecsSinceEpoch() >= oldest;
        }
        if (name == current)
            continue;
        if (keep) {
            ++kept;
            continue;
        }
        folder.remove(name);
        folder.remove(name.chopped(4) + QStringLiteral(".bin"));
    }
}

// Told once per run of failures; writePending clears the flag and emits resumed when a write
// succeeds again.
void AutoLogWriter::fail(const QString &file, const QString &reason)
{
    if (failing_)
        return;
    failing_ = true;
    emit failed(file, reason);
}

void AutoLogWriter::syncIfDue(bool now)
{
    if (!unsynced_ || (!now && sinceSync_.elapsed() < kSyncMs))
        return;
    if (log_.isOpen())
        FileSync::toDisk(log_);
    if (raw_.isOpen())
        FileSync::toDisk(raw_);
    unsynced_ = false;
    sinceSync_.restart();
}
