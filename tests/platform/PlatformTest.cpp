/*
 * Holds a POSIX system's platform helpers to what the system itself reports: the account name
 * against the password database, sleeping against an elapsed timer, and file identity against real
 * links. The batch command test needs no files, as it looks only at the two output parameters. The
 * tests share no state and can run in any order.
 */
#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <pwd.h>
#include <unistd.h>

namespace {

TEST(PlatformAccountNameTest, IsTheEffectiveUsersLoginName)
{
    const passwd *entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr) << "this machine has no account entry for the test's user";
    ASSERT_NE(entry->pw_name, nullptr);
    EXPECT_EQ(platformAccountName().toStdString(), std::string(entry->pw_name));
}

TEST(PlatformSleepTest, SleepsAtLeastTheGivenTimeAndNotForNothing)
{
    const struct
    {
        int milliseconds;
        qint64 atLeast;
        // Exclusive upper bound, wide enough for a busy machine. The 200 ms for -5000 would catch
        // a negative time slept as its magnitude.
        qint64 below;
    } cases[] = {
        { 300, 300, 5000 },
        { 0, 0, 200 },
        { -5000, 0, 200 },
    };
    for (const auto &c : cases) {
        QElapsedTimer timer;
        timer.start();
        platformSleepMs(c.milliseconds);
        const qint64 elapsed = timer.elapsed();
        EXPECT_GE(elapsed, c.atLeast) << c.milliseconds;
        EXPECT_LT(elapsed, c.below) << c.milliseconds;
    }
}

TEST(PlatformBatchCommandTest, RunsTheScriptItselfWithItsArguments)
{
    // Filled beforehand, so that a call which appends to its outputs, or leaves them alone, fails
    // the test.
    QString program = "left over";
    QStringList arguments = { "left", "over" };
    platformBatchCommand("/opt/product dir/zorva.bat", { "login", "two words" }, program, arguments);
    EXPECT_EQ(program.toStdString(), "/opt/product dir/zorva.bat");
    EXPECT_EQ(arguments.join('|').toStdString(), "login|two words");
    // The joined text alone could not tell two arguments from a single "login|two words".
    EXPECT_EQ(arguments.size(), 2);

    // The list still holds two entries from the call above, so the empty one has to replace them.
    platformBatchCommand("/opt/zorva.bat", {}, program, arguments);
    EXPECT_EQ(program.toStdString(), "/opt/zorva.bat");
    EXPECT_TRUE(arguments.isEmpty());
}

} // namespace

namespace {

// The same file however it is named: the test the restore makes before it
// takes a file for a copy of the database.
TEST(PlatformSameFileTest, KnowsAFileThroughEitherKindOfLink)
{
    QTemporaryDir dir;
    const QString database = dir.filePath("zorva.pdb");
    const QString other = dir.filePath("other.pdb");
    for (const QString &path : {database, other}) {
        // Equal bytes in both files make a comparison by content fail on the "other" case. The
        // file is closed at the end of each pass, before the links are made.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("same bytes");
    }
    ASSERT_EQ(::link(QFile::encodeName(database).constData(), QFile::encodeName(dir.filePath("hard")).constData()), 0);
    ASSERT_TRUE(QFile::link(database, dir.filePath("symbolic")));
    const struct
    {
        QString path;
        bool same;
    } cases[] = {
        {database, true},
        {dir.filePath("hard"), true},
        {dir.filePath("symbolic"), true},
        {dir.filePath("./sub/../zorva.pdb"), false}, // no folder "sub"
        {dir.path() + "/./zorva.pdb", true},
        {other, false},
        {dir.filePath("missing"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platformSameFile(c.path, database), c.same) << c.path.toStdString();
    // Equal paths are not enough: without a file behind them the answer is false.
    EXPECT_FALSE(platformSameFile(dir.filePath("missing"), dir.filePath("missing")));
}

} // namespace
