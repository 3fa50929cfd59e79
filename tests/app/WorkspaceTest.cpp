#include "app/Workspace.h"

#include "app/Console.h"
#include "tests/support/ConsoleStreams.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A workspace laid out as `entries` say (paths relative to the workspace; a
// trailing "/" makes a folder, anything else an empty file), and what it
// offers: the version menu, and the database menu of version 6_2_0_0.
struct Layout
{
    const char *name;
    QStringList entries;
    QStringList versions;
    QStringList filesOf6200;
};

TEST(WorkspaceTest, OffersWhatEachLayoutHolds)
{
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
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        for (const QString &entry : layout.entries) {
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
    const Workspace workspace{QDir(root.filePath(QStringLiteral("absent")))};
    EXPECT_TRUE(workspace.discoverVersions().isEmpty());
    EXPECT_TRUE(workspace.databaseFiles(QStringLiteral("6_2_0_0")).isEmpty());
}

// Sets or removes the variables for the test's lifetime, then puts back what
// was there.
class EnvironmentOverride
{
public:
    EnvironmentOverride()
    {
        for (const char *name : kNames) {
            if (qEnvironmentVariableIsSet(name))
                m_saved.emplace_back(name, qgetenv(name));
            qunsetenv(name);
        }
    }
    ~EnvironmentOverride()
    {
        for (const char *name : kNames)
            qunsetenv(name);
        for (const auto &[name, value] : m_saved)
            qputenv(name, value);
    }
    EnvironmentOverride(const EnvironmentOverride &) = delete;
    EnvironmentOverride &operator=(const EnvironmentOverride &) = delete;

    static constexpr const char *kNames[] = {"TEMP", "TMP", "USERPROFILE"};

private:
    std::vector<std::pair<const char *, QByteArray>> m_saved;
};

TEST(WorkspaceTest, TheTempDirectoryIsTheFirstOfTempTmpUserProfileThatIsSet)
{
    struct Case
    {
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
        const EnvironmentOverride environment;
        if (c.temp)
            qputenv("TEMP", *c.temp);
        if (c.tmp)
            qputenv("TMP", *c.tmp);
        if (c.userProfile)
            qputenv("USERPROFILE", *c.userProfile);
        ConsoleStreams streams;
        Console console(streams.out(), streams.err(), streams.in());
        const std::optional<QString> found = Workspace::osTempDirectory(console);
        EXPECT_EQ(streams.outText(), "");
        ASSERT_TRUE(found.has_value()) << c.expected->toStdString();
        EXPECT_EQ(*found, *c.expected);
    }
}

TEST(WorkspaceTest, NoTempDirectoryIsSaidOnStandardOutput)
{
    const EnvironmentOverride environment;
    ConsoleStreams streams;
    Console console(streams.out(), streams.err(), streams.in());
    const std::optional<QString> found = Workspace::osTempDirectory(console);
    EXPECT_EQ(streams.outText(), "ERROR :: Not able to determine the OS temp directory\n\n");
    EXPECT_EQ(streams.errText(), "");
    EXPECT_FALSE(found.has_value());
}

} // namespace
