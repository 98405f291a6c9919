#include "SpillFile.h"

#if defined(Q_OS_WIN)
#include <QDir>
#include <QRandomGenerator>
#include <fcntl.h>
#include <io.h>
#include <qt_windows.h>
#else
#include <QTemporaryFile>
#endif

namespace SpillFile {

namespace {
constexpr char kPrefix[] = "velkor-record-";
} // namespace

#if defined(Q_OS_WIN)

namespace {

// A file opened from a descriptor has no name of its own in Qt: this one
// keeps the one it was made with.
class NamedFile : public QFile
{
public:
    explicit NamedFile(const QString &name) : name_(name) {}
    QString fileName() const override { return name_; }

private:
    QString name_;
};

} // namespace

std::unique_ptr<QFile> open(const QString &folder, QString *reason)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = QDir(folder).filePath(
            QLatin1String(kPrefix) + QString::number(QRandomGenerator::global()->generate(), 36) +
            QStringLiteral(".bin"));
        // Not shared with anyone, and deleted by the system when the last
        // handle closes, however the program ends.
        const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(name).utf16()),
                                            GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS)
                continue;
            *reason = qt_error_string(static_cast<int>(::GetLastError()));
            return nullptr;
        }
        const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (descriptor < 0) {
            ::CloseHandle(handle);
            *reason = qt_error_string(errno);
            return nullptr;
        }
        auto file = std::make_unique<NamedFile>(name);
        if (!file->open(descriptor, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
            ::_close(descriptor);
            *reason = file->errorString();
            return nullptr;
        }
        return file;
    }
    *reason = QStringLiteral("No free name in ") + folder;
    return nullptr;
}

#else

std::unique_ptr<QFile> open(const QString &folder, QString *reason)
{
    // Made with the owner's permissions only; removed when closed.
    auto file = std::make_unique<QTemporaryFile>(folder + QLatin1Char('/') + QLatin1String(kPrefix) +
                                                 QStringLiteral("XXXXXX.bin"));
    if (!file->open()) {
        *reason = file->errorString();
        return nullptr;
    }
    return file;
}

#endif

} // namespace SpillFile
