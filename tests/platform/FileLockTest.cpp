#include "platform/FileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child process that takes the lock and keeps it until it is killed; its
// id once it holds the lock, or -1.
pid_t childHoldingLock(const QString &path)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        FileLock lock(path);
        const char answer = lock.tryLock() == FileLock::Result::Taken ? 'y' : 'n';
        static_cast<void>(::write(ready[1], &answer, 1));
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    const bool told = child > 0 && ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    if (told && answer == 'y')
        return child;
    if (child > 0 && ::waitpid(child, nullptr, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return -1;
}

// Kills the child, which the caller knows to be running, and reaps it.
void killChild(pid_t child)
{
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the child ended by itself";
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

TEST(FileLockTest, IsTakenOnceAndGoesWithTheFileWhenReleased)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("zorva.pdb.migration-lock");
    {
        FileLock lock(path);
        ASSERT_EQ(lock.tryLock(), FileLock::Result::Taken);
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(contentOf(path), QByteArray::number(qint64(::getpid())) + "\n");
        // Asked from this process, which holds it: the system tells only
        // about other processes.
        EXPECT_FALSE(FileLock::holder(path).has_value());
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(FileLock::holder(path).has_value());
}

TEST(FileLockTest, AnotherProcessHoldingItIsNamedUntilItDies)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("zorva.pdb.migration-lock");
    const pid_t child = childHoldingLock(path);
    ASSERT_GT(child, 0);

    FileLock lock(path);
    EXPECT_EQ(lock.tryLock(), FileLock::Result::HeldByAnother);
    EXPECT_EQ(lock.otherProcess(), qint64(child));
    EXPECT_FALSE(lock.held());
    ASSERT_TRUE(FileLock::holder(path).has_value());
    EXPECT_EQ(*FileLock::holder(path), qint64(child));
    // Finding it held changes nothing of the file.
    EXPECT_EQ(contentOf(path), QByteArray::number(qint64(child)) + "\n");

    // Killed, as by the OOM killer: its file stays, its lock does not.
    killChild(child);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(FileLock::holder(path).has_value());
    EXPECT_EQ(lock.tryLock(), FileLock::Result::Taken);
    EXPECT_EQ(contentOf(path), QByteArray::number(qint64(::getpid())) + "\n");
}

// What a power loss or a crash can leave: the file is taken over, whatever it
// holds, as long as no process holds its lock.
TEST(FileLockTest, AFileNoProcessHoldsIsTakenOverWhateverItHolds)
{
    const struct
    {
        const char *what;
        QByteArray content;
    } cases[] = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("\x01\xff not a process id\n\n", 20)},
        {"this process's id", QByteArray::number(qint64(::getpid()))},
        {"process 1", QByteArray("1\nzorva-migrate\nhost\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("lock");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        EXPECT_FALSE(FileLock::holder(path).has_value());
        FileLock lock(path);
        EXPECT_EQ(lock.tryLock(), FileLock::Result::Taken);
        lock.release();
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST(FileLockTest, NeitherALinkNorAnUnwritableFolderIsTaken)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath("zorva.pdb");
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the database");
    file.close();
    const QString path = dir.filePath("zorva.pdb.migration-lock");
    ASSERT_TRUE(QFile::link(victim, path));
    FileLock linked(path);
    EXPECT_EQ(linked.tryLock(), FileLock::Result::Failed);
    EXPECT_FALSE(linked.error().isEmpty());
    EXPECT_EQ(contentOf(victim), "the database");

    FileLock nowhere(dir.filePath("missing-folder/lock"));
    EXPECT_EQ(nowhere.tryLock(), FileLock::Result::Failed);
    EXPECT_EQ(nowhere.error().toStdString(), "No such file or directory");
}

} // namespace
