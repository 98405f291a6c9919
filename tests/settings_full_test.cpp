// A tool's change that cannot be written because the settings folder's disk
// is full is told, naming the file and the reason. Run by
// tests/cmake/full_folder.sh, which gives the test a small filesystem of its
// own to fill (VELKOR_FULL_FOLDER).

#include "support/FormFixture.h"

#include "../src/sendtools/SendTools.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>

namespace {

TEST(SettingsFullTest, AChangeThatDoesNotFitOnTheDiskIsTold)
{
    const QString folder = qEnvironmentVariable("VELKOR_FULL_FOLDER");
    ASSERT_FALSE(folder.isEmpty()) << "run by full_folder.sh";
    const QString organization = QCoreApplication::organizationName();
    QCoreApplication::setOrganizationName(QStringLiteral("Velkor"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    {
        TForm1 form;
        form.sendTools().periodic().setIntervalMs(1500); // the file is there
        const QString file = QSettings().fileName();
        ASSERT_TRUE(file.startsWith(folder)) << file.toStdString();
        ASSERT_TRUE(QFile::exists(file));
        EXPECT_EQ(form.findChild<QMessageBox *>(QStringLiteral("settingsWriteFailed")), nullptr);
        // Fill the disk.
        QFile filler(folder + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        ASSERT_TRUE(form.sendTools().library().add(
                        {QStringLiteral("放不下"), QStringLiteral("7E 01")}) == std::nullopt);
        QMessageBox *box = form.findChild<QMessageBox *>(QStringLiteral("settingsWriteFailed"));
        ASSERT_NE(box, nullptr) << "not told";
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->text().contains(QDir::toNativeSeparators(file)))
            << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(face("原因：磁盘已满"))) << box->text().toStdString();
        // Room again: the next change writes the one that did not fit too.
        QFile::remove(folder + QStringLiteral("/filler"));
        form.sendTools().periodic().setIntervalMs(1600);
        const QString copy =
            folder + QStringLiteral("/copy.ini"); // read apart from this process's own
        ASSERT_TRUE(QFile::copy(file, copy));
        EXPECT_TRUE(QSettings(copy, QSettings::IniFormat)
                        .value(QStringLiteral("sendTools/library"))
                        .toString()
                        .contains(face("放不下")));
        QFile::remove(copy);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           folder + QStringLiteral("/elsewhere"));
    }
    QCoreApplication::setOrganizationName(organization);
}

} // namespace
