#include "platform/ShownPath.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *path;
    const char *shown;
};

// Paths a shell reads unchanged stay bare; the others are quoted so that
// pasting them gives back the same path.
const Case kCases[] = {
    {"/srv/zorva/ZORVA/6_5_0_0/zorva.pdb", "/srv/zorva/ZORVA/6_5_0_0/zorva.pdb"},
    {"/tmp/a-b_c.d/x+y,z:1@2%3=4", "/tmp/a-b_c.d/x+y,z:1@2%3=4"},
    {"/home/jürgen/ZORVA/zorva.pdb", "/home/jürgen/ZORVA/zorva.pdb"},
    {"/srv/my workspace/zorva.pdb", "'/srv/my workspace/zorva.pdb'"},
    {"/srv/tab\there", "'/srv/tab\there'"},
    {"/srv/it's/zorva.pdb", "'/srv/it'\\''s/zorva.pdb'"},
    {"/srv/$HOME/`id`/a;b", "'/srv/$HOME/`id`/a;b'"},
    {"/srv/a*b?[c]", "'/srv/a*b?[c]'"},
    {"~/zorva.pdb", "'~/zorva.pdb'"},
    {"", "''"},
};

TEST(ShownPathTest, QuotesOnlyWhatTheShellWouldChange)
{
    for (const Case &c : kCases)
        EXPECT_EQ(shownPath(QString::fromUtf8(c.path)).toStdString(), std::string(c.shown)) << c.path;
}

// The shell itself reads each shown path back as the path.
TEST(ShownPathTest, TheShellReadsTheShownPathBackUnchanged)
{
    for (const Case &c : kCases) {
        const QString path = QString::fromUtf8(c.path);
        QProcess shell;
        shell.start("/bin/sh", {"-c", "printf '%s' " + shownPath(path)});
        ASSERT_TRUE(shell.waitForFinished(10000));
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()).toStdString(), path.toStdString()) << c.path;
    }
}

} // namespace
