#pragma once

#include <QIODevice>
#include <cstring>

// A spill file on a disk that holds capacity bytes: a write beyond fails as a
// full disk does. Room can be made again.
class FillingDisk : public QIODevice
{
public:
    explicit FillingDisk(qint64 capacity) : capacity_(capacity) { open(QIODevice::ReadWrite); }

    void makeRoom(qint64 capacity) { capacity_ = capacity; }
    bool isSequential() const override { return false; }
    qint64 size() const override { return data_.size(); }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, data_.size() - pos());
        if (n <= 0)
            return 0;
        std::memcpy(data, data_.constData() + pos(), static_cast<size_t>(n));
        return n;
    }

    qint64 writeData(const char *data, qint64 size) override
    {
        if (pos() + size > capacity_) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        if (pos() + size > data_.size())
            data_.resize(pos() + size);
        std::memcpy(data_.data() + pos(), data, static_cast<size_t>(size));
        return size;
    }

private:
    qint64 capacity_;
    QByteArray data_;
};
