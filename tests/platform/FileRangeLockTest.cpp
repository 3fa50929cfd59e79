#include "platform/FileRangeLock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kOffset = qint64(1) << 30;

class FileRangeLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
    }
    QString path() const { return m_dir.filePath(QStringLiteral("locked")); }

    QTemporaryDir m_dir;
};

// The lock is the handle's: a second handle of the same process is kept out
// of the range, not out of the rest of the file, and gets it once the first
// is given back.
TEST_F(FileRangeLockTest, KeepsOtherHandlesOfThisProcessOutOfTheRange)
{
    FileRangeLock first;
    ASSERT_EQ(first.tryLock(path(), kOffset, 512), FileRangeLock::Result::Taken);
    EXPECT_TRUE(first.held());

    FileRangeLock second;
    EXPECT_EQ(second.tryLock(path(), kOffset + 511, 10), FileRangeLock::Result::HeldByAnother);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.tryLock(path(), kOffset + 512, 10), FileRangeLock::Result::Taken);
    second.release();

    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_EQ(second.tryLock(path(), kOffset, 512), FileRangeLock::Result::Taken);
}

TEST_F(FileRangeLockTest, AMissingFileCannotBeLocked)
{
    FileRangeLock lock;
    EXPECT_EQ(lock.tryLock(m_dir.filePath(QStringLiteral("missing")), kOffset, 1),
              FileRangeLock::Result::Unavailable);
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("missing"))));
}

#ifndef _WIN32
// Another process's shared record lock (what SQLite's readers hold) keeps the
// exclusive lock out; the lock of a process that ended is gone with it.
TEST_F(FileRangeLockTest, AnotherProcesssReadLockKeepsItOut)
{
    int ready[2];
    int finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int descriptor = ::open(QFile::encodeName(path()).constData(), O_RDONLY);
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = off_t(kOffset + 2);
        lock.l_len = 1;
        const char taken = descriptor >= 0 && ::fcntl(descriptor, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        char go = 0;
        (void)!::read(finish[0], &go, 1);
        ::_exit(0);
    }
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y');

    FileRangeLock lock;
    EXPECT_EQ(lock.tryLock(path(), kOffset, 512), FileRangeLock::Result::HeldByAnother);

    (void)!::write(finish[1], "x", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const int descriptor : {ready[0], ready[1], finish[0], finish[1]})
        ::close(descriptor);
    EXPECT_EQ(lock.tryLock(path(), kOffset, 512), FileRangeLock::Result::Taken);
}
#endif

} // namespace
