#include "platform/FileWriteBack.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The request never changes a file, and never makes one: a missing file
// stays missing however often write-back is asked for.
TEST(FileWriteBackTest, LeavesFilesAsTheyAreAndCreatesNone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString present = dir.filePath(QStringLiteral("written"));
    const QString missing = dir.filePath(QStringLiteral("missing"));
    const QByteArray content(256 * 1024, 'z');
    {
        QFile file(present);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }
    {
        FileWriteBack written(present);
        FileWriteBack absent(missing);
        for (int i = 0; i < 3; ++i) {
            written.start();
            absent.start();
        }
    }
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
    EXPECT_FALSE(QFile::exists(missing));
}

} // namespace
