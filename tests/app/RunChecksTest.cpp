#include "app/RunChecks.h"

#include "app/RunLock.h"
#include "migration/StoredCredentials.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(RunChecksTest, ALineSaysOkNotCheckedOrFailedWithItsDetail)
{
    const struct
    {
        RunChecks::Result result;
        const char *line;
    } cases[] = {
        {{"name", true, QString(), "key"}, "check: name … ok"},
        {{"name", true, "4 of 4 tried", "key"}, "check: name … ok (4 of 4 tried)"},
        {{"name", true, "it holds none", "key", false}, "check: name … not checked (it holds none)"},
        {{"name", false, "why", "key"}, "check: name … failed: why"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(str(c.result.line()), c.line);
}

// Only values that can be cipher texts are evidence about the key: none of
// them means no verdict, not a refusal.
TEST(RunChecksTest, TheKeyIsJudgedOnlyByCipherTexts)
{
    const QString good = QString::fromStdString(opensslCipherHex("admin"));
    const QString alsoGood = QString::fromStdString(opensslCipherHex("secret"));
    const QString foreign = QString(64, 'a');
    const struct
    {
        const char *what;
        StoredCredentials stored;
        bool ok;
        bool checked;
        const char *detail;
    } cases[] = {
        {"every one decrypts", {{good, alsoGood}, 3}, true, true, "2 of 2 tried"},
        {"one of two decrypts", {{foreign, good}, 0}, true, true, "1 of 2 tried"},
        {"none decrypts", {{foreign}, 0}, false, true,
         "The credential key does not decrypt the credentials already in the current database"},
        {"only plain values", {{}, 4}, true, false,
         "none of the 4 stored credentials has the form of the product's cipher text"},
        {"no credentials", {{}, 0}, true, false, "it holds no credentials yet"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const RunChecks::Result result = RunChecks::credentialKey(c.stored, kCredentialKey);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.checked, c.checked);
        EXPECT_TRUE(result.detail.startsWith(c.detail)) << str(result.detail);
        EXPECT_EQ(str(result.key), "credential-key");
        EXPECT_FALSE(result.retryLater);
    }
}

// Another run holding the run lock fails the check with its process id, as
// one to try again later; a lock file nobody holds does not.
TEST(RunChecksTest, AnotherRunHoldingTheLockIsNamed)
{
    QTemporaryDir dir;
    const QString database = dir.filePath("zorva.pdb");
    const RunChecks checks(database, DatabasePolicy());
    EXPECT_TRUE(checks.noOtherRun().ok);

    QFile leftover(RunLock::lockPathFor(database));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("12345\n");
    leftover.close();
    EXPECT_TRUE(checks.noOtherRun().ok);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RunLock lock(database);
        const char answer = lock.tryLock() == RunLock::Outcome::Taken ? 'y' : 'n';
        static_cast<void>(::write(ready[1], &answer, 1));
        for (;;)
            ::pause();
    }
    char answer = 0;
    const bool told = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
    const RunChecks::Result held = checks.noOtherRun();
    // Ended by its own positive id, and only while it is still running, also
    // when it did not answer: a child left behind would outlive the test.
    const bool running = child > 0 && ::waitpid(child, nullptr, WNOHANG) == 0;
    if (running) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(running) << "the child ended by itself";
    ASSERT_TRUE(told);
    EXPECT_EQ(answer, 'y');

    EXPECT_FALSE(held.ok);
    EXPECT_TRUE(held.retryLater);
    EXPECT_EQ(str(held.key), "migration-running");
    EXPECT_EQ(str(held.detail), str(QString("another run (process %1) is migrating into %2; run this tool again when "
                                            "it has ended")
                                        .arg(child)
                                        .arg(database)));
    // Gone with its process.
    EXPECT_TRUE(checks.noOtherRun().ok);
}

} // namespace
