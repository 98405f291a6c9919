#include "FileSender.h"

#include <QFileInfo>
#include <algorithm>

FileSender::FileSender(Port port, QObject *parent) : QObject(parent), port_(std::move(port))
{
    connect(&timer_, &QTimer::timeout, this, &FileSender::tick);
}

qint64 FileSender::taken() const
{
    return std::max<qint64>(0, written_ - (running() ? port_.queued() : 0));
}

bool FileSender::start(const QString &fileName, int writeBytes, int intervalMs, QString *error)
{
    if (running()) {
        *error = QStringLiteral("正在发送另一个文件");
        return false;
    }
    file_.setFileName(fileName);
    if (!file_.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法读取 %1：%2").arg(fileName, file_.errorString());
        return false;
    }
    origin_ = QStringLiteral("发送文件 %1").arg(QFileInfo(fileName).fileName());
    total_ = file_.size();
    written_ = 0;
    writeBytes_ = std::max(1, writeBytes);
    lastTaken_ = -1;
    saidStalled_ = false;
    sinceTaken_.start();
    timer_.start(std::max(0, intervalMs));
    emit progress(0, total_);
    tick();
    return true;
}

void FileSender::cancel()
{
    if (running())
        end(Outcome::Cancelled, QStringLiteral("已取消"));
}

void FileSender::linkEnded()
{
    if (running())
        end(Outcome::Failed, QStringLiteral("连接已断开"));
}

void FileSender::tick()
{
    const qint64 queued = port_.queued();
    const qint64 took = written_ - queued;
    if (took != lastTaken_) {
        lastTaken_ = took;
        sinceTaken_.restart();
        if (saidStalled_) {
            saidStalled_ = false;
            emit stalled(0);
        }
        emit progress(took, total_);
    } else if (sinceTaken_.elapsed() >= kStallMs && queued > 0) {
        saidStalled_ = true;
        emit stalled(sinceTaken_.elapsed());
    }
    if (written_ == total_) {
        if (queued == 0)
            end(Outcome::Done, QString());
        return;
    }
    // A center that stops reading holds the next write back.
    if (queued >= std::max<qint64>(4 * qint64(writeBytes_), 64 * 1024))
        return;
    const QByteArray bytes = file_.read(writeBytes_);
    if (bytes.isEmpty()) {
        end(Outcome::Failed, QStringLiteral("读取文件失败：%1").arg(file_.errorString()));
        return;
    }
    if (!port_.send(bytes, origin_)) {
        end(Outcome::Failed, QStringLiteral("未能发送（见状态栏）"));
        return;
    }
    written_ += bytes.size();
}

void FileSender::end(Outcome outcome, const QString &why)
{
    const qint64 took = taken();
    timer_.stop();
    file_.close();
    emit progress(outcome == Outcome::Done ? total_ : took, total_);
    emit finished(outcome, why);
}
