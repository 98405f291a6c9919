#include "FileDialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace {

// The file model's size and date columns in Chinese.
class ChineseSizesAndDates : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    static constexpr int kSize = 1;
    static constexpr int kDate = 3;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files || (index.column() != kSize && index.column() != kDate))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        const QLocale chinese(QLocale::Chinese, QLocale::China);
        if (index.column() == kSize) {
            if (files->isDir(source))
                return QIdentityProxyModel::data(index, role); // folders show no size
            return chinese.formattedDataSize(files->size(source), 2, QLocale::DataSizeTraditionalFormat);
        }
        return chinese.toString(files->lastModified(source), QLocale::ShortFormat);
    }
};

} // namespace

namespace FileDialog {

QFileDialog *make(QWidget *parent, const QString &title, const QString &folder,
                  const QString &filters)
{
    auto *dialog = new QFileDialog(parent, title, folder, filters);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Only Qt's own dialog takes a model; a desktop's dialog speaks the desktop's language.
    dialog->setProxyModel(new ChineseSizesAndDates(dialog));
    dialog->resize(760, 480); // room for the names, sizes and dates in full
    return dialog;
}

} // namespace FileDialog
