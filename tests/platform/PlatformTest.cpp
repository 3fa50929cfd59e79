#include "platform/Platform.h"

#include <QElapsedTimer>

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
    QString program = "left over";
    QStringList arguments = { "left", "over" };
    platformBatchCommand("/opt/product dir/zorva.bat", { "login", "two words" }, program, arguments);
    EXPECT_EQ(program.toStdString(), "/opt/product dir/zorva.bat");
    EXPECT_EQ(arguments.join('|').toStdString(), "login|two words");
    EXPECT_EQ(arguments.size(), 2);

    platformBatchCommand("/opt/zorva.bat", {}, program, arguments);
    EXPECT_EQ(program.toStdString(), "/opt/zorva.bat");
    EXPECT_TRUE(arguments.isEmpty());
}

} // namespace
