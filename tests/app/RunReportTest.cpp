#include "app/RunReport.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {


ListedNode node(const QString &nodeId, qsizetype listedAt, const QString &problem = QString())
{
    ListedNode listed;
    listed.nodeId = nodeId;
    listed.ip = "10.0.0." + nodeId.right(1);
    listed.listedAt = listedAt;
    listed.problem = problem;
    return listed;
}

// A signal's thread finishes the report while the run's thread goes on
// filling it in and writing it: the file is always one whole report, the
// interrupt's finish stands (128 + the signal, the stage reached, cause
// "interrupt"), and the run's own finish afterwards changes nothing.
TEST(RunReportTest, AnInterruptFromAnotherThreadFinishesTheReportOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("run.json");
    RunReport report(path);
    ListedNodes nodes;
    for (int i = 0; i < 200; ++i)
        nodes.append(node(QString("n%1").arg(i), i));
    report.setListedNodes(nodes);
    report.setNodesToWrite(nodes);
    report.setStage(RunReport::Stage::Reading);
    QString error;
    ASSERT_TRUE(report.write(error)) << str(error);

    std::atomic<bool> go{false};
    std::atomic<bool> finished{false};
    std::thread signalThread([&] {
        while (!go.load()) {
        }
        QString threadError;
        EXPECT_TRUE(report.finishInterrupted(SIGTERM, threadError)) << str(threadError);
        finished.store(true);
    });
    // The run's thread keeps updating and writing, before, during and after.
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (i == 20)
            go.store(true);
        report.nodeWritten(i, 100 + i);
        if (i % 10 == 0) {
            EXPECT_TRUE(report.write(error)) << str(error);
            EXPECT_FALSE(readReport(path).isEmpty());
        }
    }
    signalThread.join();
    ASSERT_TRUE(finished.load());
    ASSERT_TRUE(report.finished());
    const QJsonObject interrupted = readReport(path);
    EXPECT_EQ(interrupted["exit_code"], QJsonValue(128 + SIGTERM));
    EXPECT_FALSE(interrupted["end"].isNull());
    EXPECT_EQ(interrupted["failure"].toObject(),
              (QJsonObject{{"stage", "reading"}, {"cause", "interrupt"}, {"reason", "interrupted by SIGTERM"}}));

    // What the run's thread does later is not written over it.
    report.setFailure(RunReport::Stage::Writing, "failed-nodes", "Failed to migrate 1 nodes");
    EXPECT_TRUE(report.write(error));
    EXPECT_TRUE(report.finish(0, error));
    EXPECT_EQ(readReport(path), interrupted);
}

// The stage is the one reached; the first failure recorded stands until an
// interrupt, and a run that ends with 0 has none.
TEST(RunReportTest, TheFailureIsTheFirstCauseAtItsStage)
{
    QTemporaryDir dir;
    const struct
    {
        const char *name;
        int signal;
        int exitCode;
        QJsonValue failure;
    } cases[] = {
        {"a failure", 0, 255,
         QJsonObject{{"stage", "sessions"}, {"cause", "no-session"}, {"reason", "no session of bob"}}},
        {"an interrupt after the failure", SIGHUP, 128 + SIGHUP,
         QJsonObject{{"stage", "checks"}, {"cause", "interrupt"}, {"reason", "interrupted by SIGHUP"}}},
        {"success", 0, 0, QJsonValue(QJsonValue::Null)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString("%1.json").arg(c.name));
        RunReport report(path);
        report.setStage(RunReport::Stage::Workspace);
        report.setFailure(RunReport::Stage::Sessions, "no-session", "no session of bob\n");
        report.setFailure(RunReport::Stage::Reading, "unreadable", "a later line");
        report.setStage(RunReport::Stage::Checks);
        QString error;
        if (c.signal != 0)
            ASSERT_TRUE(report.finishInterrupted(c.signal, error));
        else
            ASSERT_TRUE(report.finish(c.exitCode, error));
        const QJsonObject written = readReport(path);
        EXPECT_EQ(written["exit_code"], QJsonValue(c.exitCode));
        EXPECT_EQ(written["failure"], c.failure);
    }
}

// One list of outcomes: nodes that cannot be read whole follow the listed
// ones as failed with their reason, or present when the current database
// has them; the totals count the same outcomes, with or without a file.
TEST(RunReportTest, TotalsCountTheNodesThatCannotBeReadWholeToo)
{
    RunReport report;
    const ListedNodes listed{node("n1", 0), node("n2", 1), node("n3", 2)};
    const ListedNodes unreadable{node("u1", 0, "its CInstallSet with the id 1 cannot be read"), node("u2", 1, "")};
    report.setListedNodes(listed, unreadable);
    report.setUnreadablePresent({node("u2", 0)});
    // n1 is in the current database already.
    report.setNodesToWrite({node("n2", 1), node("n3", 2)});
    report.nodeWritten(0, 7);
    report.nodeFailed(1, "refused");

    const RunReport::Totals totals = report.totals();
    EXPECT_EQ(totals.listed, 5);
    EXPECT_EQ(totals.migrated, 1);
    EXPECT_EQ(totals.failed, 2);
    EXPECT_EQ(totals.alreadyPresent, 2);
    EXPECT_EQ(totals.notTried, 0);

    const QJsonArray nodes = report.document()["nodes"].toArray();
    ASSERT_EQ(nodes.size(), 5);
    const QStringList outcomes{"already-present", "migrated", "failed", "failed", "already-present"};
    for (qsizetype i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(str(nodes.at(i)["outcome"].toString()), str(outcomes.at(i))) << i;
    EXPECT_EQ(str(nodes.at(3)["reason"].toString()),
              "the node cannot be read whole in the older database: its CInstallSet with the id 1 cannot be read");
    EXPECT_EQ(report.document()["totals"].toObject(),
              (QJsonObject{{"listed", 5}, {"already_present", 2}, {"migrated", 1}, {"failed", 2}, {"not_tried", 0}}));
}

} // namespace
