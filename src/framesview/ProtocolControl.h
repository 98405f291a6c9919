#pragma once

#include "Protocol.h"

#include <QObject>
#include <QString>

#include <memory>

class QWidget;

// The protocol in force for the window: opened from a file the operator
// chooses, remembered and opened again at the next start, reloaded on
// request. A file that does not read leaves the protocol in force as it was
// and says why, with its line and key.
class ProtocolControl : public QObject
{
    Q_OBJECT
public:
    explicit ProtocolControl(QObject *parent = nullptr);

    // The file remembered from an earlier run, if any, opened again.
    void restore();
    // True when the file is the protocol in force now.
    bool open(const QString &path);
    void reload();
    // A file dialog, opened with open(); the chosen file is opened.
    void choose(QWidget *parent);

    std::shared_ptr<const Protocol> protocol() const { return protocol_; }
    QString path() const { return path_; } // the file last asked for
    // "协议：NAME" or "未载入协议", and the last refusal (empty after a good open).
    QString status() const;
    QString error() const { return error_; }

signals:
    void protocolChanged(); // another protocol, or none, is in force
    void stateChanged();    // the status or the error changed

private:
    std::shared_ptr<const Protocol> protocol_;
    QString path_;
    QString error_;
};
