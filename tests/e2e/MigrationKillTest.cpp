// Killing the tool with SIGKILL while it writes, through the real executable:
// slow (ten thousand nodes, written four times over), so in a suite of its own
// that carries the label "slow".

#include "tests/support/Installation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToolExpectations.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

namespace {

// Killing the tool while it writes leaves every node whole or absent, and a
// later run completes the set without duplicates.
TEST(MigrationEndToEndTest, KillingTheToolNeverLeavesAHalfWrittenNode)
{
    Installation installation;
    // Enough nodes that the tool is still writing long after its first node
    // lands, however fast the machine: every kill below meets it mid-run.
    // A node's commit does not wait for the disk, so a fast machine writes
    // thousands of nodes a second; the window must outlast a test process
    // that the scheduler sets aside for a while.
    const int nodes = 10000;
    installation.generate("6_5_0_0", "legacy", expectedUserName(), kOldSession, nodes);
    installation.generate("7_6_2_0", "current", expectedUserName(), kCurrentSession, 0);
    const QString db = installation.current();

    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE(attempt);
        const int before = std::stoi(count(db, "CNodeData"));
        QProcess tool;
        tool.setProcessEnvironment(installation.environment());
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(installation.path("tool/bin/zorva-migrate"), {});
        ASSERT_TRUE(tool.waitForStarted());
        tool.write("1\n1\n");
        tool.closeWriteChannel();
        // The tool is writing once the count of nodes has risen.
        QElapsedTimer timer;
        timer.start();
        bool writing = false;
        while (!writing && tool.state() == QProcess::Running && timer.elapsed() < 120000) {
            tool.waitForFinished(2);
            tool.readAll();
            writing = std::stoi(count(db, "CNodeData")) > before;
        }
        ASSERT_TRUE(writing) << "the tool never began writing: " << tool.readAll().toStdString();
        QThread::msleep(QRandomGenerator::global()->bounded(20));
        ASSERT_TRUE(signalRunningChild(tool, SIGKILL)) << "the tool ended before it could be killed";
        tool.waitForFinished();
        EXPECT_EQ(tool.exitStatus(), QProcess::CrashExit);
        const int after = std::stoi(count(db, "CNodeData"));
        EXPECT_GT(after, before);
        EXPECT_LT(after, nodes) << "the kill did not land while the tool was writing";
        expectWholeGraphs(db);
        EXPECT_EQ(count(db, "CNodeData_polymorphic l WHERE NOT EXISTS (SELECT 1 FROM CNodeData n"
                            " WHERE n.h_id_h_LONGLONG = l.parent_id)"),
                  "0");
        EXPECT_EQ(count(db, "CInstallSet c WHERE NOT EXISTS (SELECT 1 FROM CNodeData n"
                            " WHERE n.h_id_h_LONGLONG = c.attachable_id_h_LONGLONG)"),
                  "0");
    }

    const ProcessResult last = installation.run("1\n1\n");
    EXPECT_EQ(last.exitCode, 0) << str(last.output);
    EXPECT_EQ(count(db, "CNodeData"), std::to_string(nodes));
    EXPECT_EQ(queryValue(db, "SELECT count(DISTINCT node_id_h_STRING) FROM CNodeData"), std::to_string(nodes));
    EXPECT_EQ(count(db, "CInstallSet"), std::to_string(2 * nodes));
    expectWholeGraphs(db);
}

} // namespace
