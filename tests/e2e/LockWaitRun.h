#pragma once

#include "tests/support/Installation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToolExpectations.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>

// A run of the installation's tool on its standard workspace while another
// program holds the current database's exclusive lock: the lock is let go
// heldAfterNoticeMs after the tool's first line on standard error (or after
// 20 s without one). The tool's notice of the wait must come once, no sooner
// than noticeAfterMs, and the run must then migrate as usual.
inline void expectAWaitAnnouncedOnce(Installation &installation, const QProcessEnvironment &environment,
                                     qint64 noticeAfterMs, unsigned long heldAfterNoticeMs)
{
    installation.standardWorkspace();
    const QString db = installation.current();
    // In rollback-journal mode an exclusive lock keeps readers out as well, so
    // the tool meets it at its first statement on the current database.
    execSql(db, "PRAGMA journal_mode = DELETE;");
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO CInstallSet (name_h_STRING) VALUES ('held');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setReadChannel(QProcess::StandardError);
    QElapsedTimer timer;
    timer.start();
    tool.start(installation.path("tool/bin/zorva-migrate"), {"--no-backup"});
    ASSERT_TRUE(tool.waitForStarted());
    tool.write("1\n1\n");
    tool.closeWriteChannel();
    QByteArray errors;
    while (!errors.contains('\n') && tool.state() == QProcess::Running && timer.elapsed() < 20000) {
        tool.waitForReadyRead(20);
        errors += tool.readAllStandardError();
    }
    const qint64 noticedAt = timer.elapsed();
    // The lock is held a while longer, then let go.
    QThread::msleep(heldAfterNoticeMs);
    sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_TRUE(tool.waitForFinished(60000));
    errors += tool.readAllStandardError();

    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_GE(noticedAt, noticeAfterMs);
    EXPECT_EQ(errors.toStdString(),
              str("Waiting for " + db + ": another program holds a lock on it; ZORVA may be running\n"));
    EXPECT_EQ(QString::fromUtf8(tool.readAllStandardOutput()).toStdString(),
              str(expectedHeader() + menus({"6_5_0_0", "7_6_2_0"}, {"zorva.pdb"}) + table(kOldNodes)
                  + "Warn::Removing node 10.0.0.1, since it is already present in the current version\n"
                  + migratedLines(kOldNodes.mid(1)) + "Successfully migrated 4 nodes into 7_6_2_0\n"));
    EXPECT_EQ(count(db, "CInstallSet WHERE name_h_STRING = 'held'"), "1");
}
