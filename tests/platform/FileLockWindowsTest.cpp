// The run lock's file lock as Windows takes it (LockFileEx), held by another
// process: this test program started again, told by the environment to hold
// the lock until it is ended.

#include "platform/FileLock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

const char kHoldVariable[] = "ZORVA_TEST_HOLD_LOCK";

QString thisProgram()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return QString::fromWCharArray(path, int(length));
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// Run only as the child of the test below: takes the lock, says so and keeps
// it until standard input ends or the process is ended.
TEST(FileLockWindowsHolder, HoldsTheLockTheEnvironmentNames)
{
    const QString path = qEnvironmentVariable(kHoldVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "only as the child of FileLockWindowsTest";
    FileLock lock(path);
    ASSERT_EQ(lock.tryLock(), FileLock::Result::Taken);
    std::printf("held\n");
    std::fflush(stdout);
    char buffer[16];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
}

TEST(FileLockWindowsTest, AnotherProcessHoldingItIsNamedUntilItIsEnded)
{
    QTemporaryDir dir;
    const QString path = QDir::toNativeSeparators(dir.filePath("zorva.pdb.migration-lock"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kHoldVariable, path);
    child.setProcessEnvironment(environment);
    child.start(thisProgram(), {"--gtest_filter=FileLockWindowsHolder.*"});
    ASSERT_TRUE(child.waitForStarted(30000));
    QByteArray output;
    while (!output.contains("held") && child.state() == QProcess::Running && child.waitForReadyRead(30000))
        output += child.readAllStandardOutput();
    ASSERT_TRUE(output.contains("held")) << output.toStdString();
    const qint64 childId = child.processId();

    FileLock lock(path);
    EXPECT_EQ(lock.tryLock(), FileLock::Result::HeldByAnother);
    EXPECT_EQ(lock.otherProcess(), childId);
    EXPECT_FALSE(lock.held());
    ASSERT_TRUE(FileLock::holder(path).has_value());
    EXPECT_EQ(*FileLock::holder(path), childId);
    EXPECT_EQ(contentOf(path), QByteArray::number(childId) + "\n");

    // Ended from outside, as the task manager ends it: its file stays, its
    // lock does not. TerminateProcess through the handle QProcess holds,
    // which names this child for good.
    ASSERT_EQ(child.state(), QProcess::Running);
    ASSERT_GT(child.processId(), 0);
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(FileLock::holder(path).has_value());
    EXPECT_EQ(lock.tryLock(), FileLock::Result::Taken);
    EXPECT_EQ(contentOf(path), QByteArray::number(qint64(GetCurrentProcessId())) + "\n");
    lock.release();
    EXPECT_FALSE(QFileInfo::exists(path));
}

// Windows locks belong to a handle, not to a process: a second lock of the
// same file in this process is refused as another holder's, and the holder
// named is this process.
TEST(FileLockWindowsTest, ASecondHandleInTheSameProcessFindsItHeld)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("zorva.pdb.migration-lock");
    FileLock first(path);
    ASSERT_EQ(first.tryLock(), FileLock::Result::Taken);
    FileLock second(path);
    EXPECT_EQ(second.tryLock(), FileLock::Result::HeldByAnother);
    EXPECT_EQ(second.otherProcess(), qint64(GetCurrentProcessId()));
    first.release();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(second.tryLock(), FileLock::Result::Taken);
}

} // namespace
