// The shipped tool gives the product the time a user's installation needs:
// 5 s to make its database after login, 3 s to end after shutdownengine.
// Every other test of the product's start runs the test build with no waits.

#include "tests/support/Sandbox.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTime>

#include <gtest/gtest.h>

namespace {

TEST(ProductWaitTest, TheProductIsGivenFiveSecondsAfterLoginAndThreeAfterShutdown)
{
    Sandbox sandbox;
    sandbox.addWorkspaceFiles({"6_5_0_0/zorva.pdb"});
    sandbox.installProduct("mkdir -p \"$TEMP/ZORVA/7_6_2_0\" && : > \"$TEMP/ZORVA/7_6_2_0/zorva.pdb\"", "exit 0");
    QElapsedTimer timer;
    timer.start();
    const ProcessResult result = sandbox.run("");
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(result.exitCode, 255) << str(result.output);
    EXPECT_TRUE(result.output.contains("Shutting down ZORVA 7_6_2_0\n")) << str(result.output);

    // The timed lines of the start and of the shut-down are 5 s apart
    // (unless the day changed between them).
    const QRegularExpression timed("^(\\d{2}:\\d{2}:\\d{2}:\\d{3})::", QRegularExpression::MultilineOption);
    QList<QTime> times;
    for (QRegularExpressionMatchIterator it = timed.globalMatch(result.output); it.hasNext();)
        times.append(QTime::fromString(it.next().captured(1), "hh:mm:ss:zzz"));
    ASSERT_EQ(times.size(), 2) << str(result.output);
    const int gapMs = times[0].msecsTo(times[1]);
    if (gapMs >= 0) {
        EXPECT_GE(gapMs, 5000);
    }
    EXPECT_GE(elapsed, 8000);
}

} // namespace
