/*
 * Checks how the tool decides whether a path may take its report: whether bytes are an earlier
 * report, whether two paths lead to one file, and why an existing file must not be replaced. The
 * first test passes bytes alone; the other two build real files, links and a pipe in a temporary
 * directory, since the answers depend on what the file system holds.
 */
#include "app/ReportFile.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only a JSON object whose "tool" is this tool's name is a report.
TEST(ReportFileTest, OnlyAnObjectNamingThisToolIsAReport)
{
    const struct
    {
        const char *bytes;
        // False also for an object missing its closing brace, although its "tool" is right: the
        // text must parse whole.
        bool report;
    } cases[] = {
        {R"({"tool": "zorva-migrate", "exit_code": 0})", true},
        {R"({"tool": "zorva-migrate"})", true},
        {R"({"tool": "other"})", false},
        {R"({"tool": ["zorva-migrate"]})", false},
        {R"(["zorva-migrate"])", false},
        {R"({"tool": "zorva-migrate")", false},
        {"SQLite format 3", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReportFile::isReport(c.bytes), c.report) << c.bytes;
}

// The same file however named: by device and inode where it exists (a link,
// a hard link, a path through ".."), by its resolved path where it does not.
TEST(ReportFileTest, TheSameFileIsFoundUnderAnyName)
{
    QTemporaryDir dir;
    const QString database = dir.filePath("v/zorva.pdb");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("v")));
    writeTextFile(database, "database");
    ASSERT_TRUE(QFile::link(database, dir.filePath("link")));
    // QFile::link makes symbolic links on Unix, so the hard link needs the system call.
    ASSERT_EQ(::link(database.toUtf8().constData(), dir.filePath("hard").toUtf8().constData()), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("v"), dir.filePath("folder-link")));
    // The same bytes as the database, so a comparison by content would wrongly call the two one
    // file.
    writeTextFile(dir.filePath("other"), "database");

    // The last row pairs a path that does not exist with one that does, which can never be the
    // same file.
    const struct
    {
        QString report;
        QString other;
        bool same;
    } cases[] = {
        {database, database, true},
        {dir.filePath("link"), database, true},
        {dir.filePath("hard"), database, true},
        {dir.filePath("v/../v/zorva.pdb"), database, true},
        {dir.filePath("other"), database, false},
        // Neither exists: the paths are compared, with the folder's links
        // resolved.
        {dir.filePath("v/new.pdb"), dir.filePath("folder-link/new.pdb"), true},
        {dir.filePath("v/new.pdb"), dir.filePath("v/newer.pdb"), false},
        {dir.filePath("v/new.pdb"), database, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReportFile(c.report).isSameFileAs(c.other), c.same) << str(c.report) << " " << str(c.other);
}

// An empty refusal means the path may be written. A link is judged by what it leads to: the one to
// the report is accepted, the one to the notes refused.
TEST(ReportFileTest, OnlyNoFileOrAnEarlierReportMayBeReplaced)
{
    QTemporaryDir dir;
    writeTextFile(dir.filePath("report.json"), R"({"tool": "zorva-migrate"})");
    writeTextFile(dir.filePath("notes.txt"), "notes");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("folder")));
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test; the answer has to come from the file's type, before its content is read.
    ASSERT_EQ(::mkfifo(dir.filePath("fifo").toUtf8().constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("report.json"), dir.filePath("report-link")));
    ASSERT_TRUE(QFile::link(dir.filePath("notes.txt"), dir.filePath("notes-link")));
    const struct
    {
        const char *name;
        QString refusal;
    } cases[] = {
        {"missing.json", ""},
        {"report.json", ""},
        {"report-link", ""},
        {"notes.txt", "it exists and is no report of zorva-migrate"},
        {"notes-link", "it exists and is no report of zorva-migrate"},
        {"folder", "it is a folder"},
        {"fifo", "it is not a regular file, and no report of zorva-migrate"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(str(ReportFile(dir.filePath(c.name)).refusal()), str(c.refusal)) << c.name;
}

} // namespace
