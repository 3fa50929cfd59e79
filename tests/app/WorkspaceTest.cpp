/*
 * Checks which versions and database files a workspace folder offers, and which directory an
 * environment yields as the OS temp directory. The layout tests build real folders below a
 * QTemporaryDir, point a Workspace at them and compare both lists by order as well as content. The
 * temp directory tests pass in a made-up environment and captured console streams, so the
 * variables of the machine running them play no part.
 */
#include "app/Workspace.h"

#include "app/Console.h"
#include "tests/support/ConsoleStreams.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

// A workspace laid out as `entries` say (paths relative to the workspace; a
// trailing "/" makes a folder, anything else an empty file), and what it
// offers: the version menu, and the database menu of version 6_2_0_0.
struct Layout
{
    const char *name;
    QStringList entries;
    QStringList versions;
    // Checked even when `versions` lacks 6_2_0_0, because the two answers are independent: a
    // folder holding just old.pdb is no version, yet its file is still listed.
    QStringList filesOf6200;
};

TEST(WorkspaceTest, OffersWhatEachLayoutHolds)
{
    // Order counts in both lists. Versions sort by character, so 10_0_0_0 precedes 6_2_0_0 because
    // '1' comes before '6'; file names sort without regard to case, so B.PDB falls between a.pdb
    // and c.pdb. A database in the workspace itself shows up as version 6_0_1_0. Next to A.pdb and
    // b.pdb the product's own file drops out of the file list, though its folder still counts as a
    // version.
    const Layout layouts[] = {
        {"empty", {}, {}, {}},
        {"version folders in plain character order",
         {"7_6_2_0/zorva.pdb", "6_2_0_0/zorva.pdb", "10_0_0_0/zorva.pdb"},
         {"10_0_0_0", "6_2_0_0", "7_6_2_0"},
         {"zorva.pdb"}},
        {"the oldest version's database in the workspace itself comes first",
         {"zorva.pdb", "6_2_0_0/zorva.pdb"},
         {"6_0_1_0", "6_2_0_0"},
         {"zorva.pdb"}},
        {"a version folder without the product's database is no version",
         {"6_2_0_0/old.pdb", "6_3_0_0/"},
         {},
         {"old.pdb"}},
        {"folders not named like a version are left out",
         {"6_2_0/zorva.pdb", "v6_2_0_0/zorva.pdb", "6_2_0_0_1/zorva.pdb", "6.2.0.0/zorva.pdb", "ZORVA/zorva.pdb"},
         {},
         {}},
        {"the product's database is offered only when it is the one file",
         {"6_2_0_0/zorva.pdb", "6_2_0_0/b.pdb", "6_2_0_0/A.pdb", "6_2_0_0/notes.txt"},
         {"6_2_0_0"},
         {"A.pdb", "b.pdb"}},
        {"database files by name ignoring case, any case of the extension",
         {"6_2_0_0/c.pdb", "6_2_0_0/B.PDB", "6_2_0_0/a.pdb", "6_2_0_0/d.pdb.bak"},
         {},
         {"a.pdb", "B.PDB", "c.pdb"}},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        // A new root per layout keeps the files of one case out of the lists of the next.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        for (const QString &entry : layout.entries) {
            // File entries name no folder of their own, so writeTextFile is relied on to create
            // the parent, such as 6_2_0_0.
            if (entry.endsWith(QLatin1Char('/')))
                ASSERT_TRUE(QDir(root.path()).mkpath(entry));
            else
                writeTextFile(root.filePath(entry), QByteArray());
        }
        const Workspace workspace{QDir(root.path())};
        EXPECT_EQ(workspace.discoverVersions(), layout.versions);
        EXPECT_EQ(workspace.databaseFiles(QStringLiteral("6_2_0_0")), layout.filesOf6200);
    }
}

TEST(WorkspaceTest, AMissingWorkspaceOffersNothing)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The temporary root exists but this folder below it is never created.
    const Workspace workspace{QDir(root.filePath(QStringLiteral("absent")))};
    EXPECT_TRUE(workspace.discoverVersions().isEmpty());
    EXPECT_TRUE(workspace.databaseFiles(QStringLiteral("6_2_0_0")).isEmpty());
}

// Sets or removes the variables for the test's lifetime, then puts back what
// was there.
// The run's environment with only the given variables.
QProcessEnvironment environmentWith(const std::vector<std::pair<QString, QByteArray>> &variables)
{
    // A default-constructed QProcessEnvironment is empty and inherits nothing from the test
    // process.
    QProcessEnvironment environment;
    for (const auto &[name, value] : variables)
        environment.insert(name, QString::fromUtf8(value));
    return environment;
}

TEST(WorkspaceTest, TheTempDirectoryIsTheFirstOfTempTmpUserProfileThatIsSet)
{
    struct Case
    {
        // nullopt leaves the variable out of the environment, while "" puts it in with an empty
        // value; the two lead to different results.
        std::optional<QByteArray> temp, tmp, userProfile;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"/t/temp", "/t/tmp", "/home/u", QStringLiteral("/t/temp")},
        {std::nullopt, "/t/tmp", "/home/u", QStringLiteral("/t/tmp")},
        {std::nullopt, std::nullopt, "/home/u", QStringLiteral("/home/u")},
#ifndef _WIN32
        // Set but empty still counts. (Windows cannot hold a variable set to
        // the empty text: setting it so removes it.)
        {"", "/t/tmp", std::nullopt, QString()},
#endif
        {"/t/d\xC3\xA9j\xC3\xA0", std::nullopt, std::nullopt, QStringLiteral("/t/d\u00E9j\u00E0")},
    };
    for (const Case &c : cases) {
        std::vector<std::pair<QString, QByteArray>> variables;
        if (c.temp)
            variables.emplace_back(QStringLiteral("TEMP"), *c.temp);
        if (c.tmp)
            variables.emplace_back(QStringLiteral("TMP"), *c.tmp);
        if (c.userProfile)
            variables.emplace_back(QStringLiteral("USERPROFILE"), *c.userProfile);
        ConsoleStreams streams;
        Console console(streams.out(), streams.err(), streams.in());
        const std::optional<QString> found = Workspace::osTempDirectory(console, environmentWith(variables));
        EXPECT_EQ(streams.outText(), "");
        // Has to stop the test when there is no value, since the next check dereferences it.
        ASSERT_TRUE(found.has_value()) << c.expected->toStdString();
        EXPECT_EQ(*found, *c.expected);
    }
}

TEST(WorkspaceTest, NoTempDirectoryIsSaidOnStandardOutput)
{
    ConsoleStreams streams;
    Console console(streams.out(), streams.err(), streams.in());
    const std::optional<QString> found =
        Workspace::osTempDirectory(console, environmentWith({{QStringLiteral("PATH"), "/bin"}}));
    EXPECT_EQ(streams.outText(), "ERROR :: Not able to determine the OS temp directory\n\n");
    EXPECT_EQ(streams.errText(), "");
    EXPECT_FALSE(found.has_value());
}

} // namespace
