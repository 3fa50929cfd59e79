// What --help tells an administrator, the man page made from it, and the bash
// completion of the options, through the real executable and a real bash.

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

QString helpText()
{
    const ProcessResult result = runProgram(builtToolPath(), {"--help"}, QByteArray(),
                                            QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(str(result.errors), "");
    return result.output;
}

// The lines of one section of the help: from its heading to the next blank line.
QStringList section(const QString &help, const QString &heading)
{
    const QStringList lines = help.split('\n');
    const qsizetype start = lines.indexOf(heading);
    if (start < 0)
        return {};
    QStringList body;
    for (qsizetype i = start + 1; i < lines.size() && !lines.at(i).isEmpty(); ++i)
        body.append(lines.at(i));
    return body;
}

// The long options the help lists, with their dashes.
QStringList helpOptions(const QString &help)
{
    static const QRegularExpression option("^  (?:-\\w, )?(--[\\w-]+)");
    QStringList options;
    for (const QString &line : section(help, "Options:")) {
        const QRegularExpressionMatch match = option.match(line);
        if (match.hasMatch())
            options.append(match.captured(1));
    }
    return options;
}

TEST(HelpTest, TheHelpNamesTheProgramItsExitCodesEnvironmentFilesAndAScriptedRun)
{
    const QString help = helpText();
    // Named as installed, not by the path it was started from.
    EXPECT_TRUE(help.startsWith("Usage: zorva-migrate [options]\n")) << str(help);
    const ProcessResult shortForm = runProgram(builtToolPath(), {"-h"}, QByteArray(),
                                               QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(str(shortForm.output), str(help));

    EXPECT_EQ(helpOptions(help), QStringList({"--help", "--version", "--workspace", "--from", "--database", "--user",
                                              "--dry-run", "--no-backup", "--restore", "--report", "--verify",
                                              "--quiet"}));

    QStringList codes;
    static const QRegularExpression code("^  (\\d+) +\\S");
    for (const QString &line : section(help, "Exit status:")) {
        const QRegularExpressionMatch match = code.match(line);
        if (match.hasMatch())
            codes.append(match.captured(1));
    }
    EXPECT_EQ(codes, QStringList({"0", "1", "2", "3", "75", "130", "255"}));
    // A failed check, the lock file and an interrupt are said on standard
    // error; a database still locked after the checks' wait is retried later.
    const QString exitStatus = section(help, "Exit status:").join('\n');
    EXPECT_TRUE(exitStatus.contains("the message on standard output or standard error\n       says which"))
        << str(exitStatus);
    EXPECT_TRUE(exitStatus.contains("kept the current database\n       locked through the checks before writing"))
        << str(exitStatus);

    const QString environment = section(help, "Environment:").join('\n');
    for (const char *variable : {"TEMP", "TMP", "USERPROFILE", "ZORVA_CREDENTIAL_KEY"})
        EXPECT_TRUE(environment.contains(QRegularExpression(QString("\\b%1\\b").arg(variable)))) << variable;
    const QString files = section(help, "Files:").join('\n');
    EXPECT_TRUE(files.startsWith("  credential.key  Beside the executable")) << str(files);

    // The dry run comes first, and the real run is the same command without it.
    QStringList commands;
    for (const QString &line : section(help, "Examples:")) {
        if (line.startsWith("    $ "))
            commands.append(line.mid(6));
    }
    ASSERT_EQ(commands.size(), 3) << str(help);
    // And the verification of a run's report comes last.
    EXPECT_EQ(str(commands[2]), "zorva-migrate --verify run.json");
    EXPECT_TRUE(commands[0].endsWith(" --dry-run")) << str(commands[0]);
    EXPECT_EQ(str(commands[0].chopped(QString(" --dry-run").size())), str(commands[1]));
    for (const QString option : {"--workspace", "--from", "--database", "--user"})
        EXPECT_TRUE(commands[1].contains(option + " ")) << str(option);
}

TEST(HelpTest, TheManPageIsMadeFromTheHelp)
{
    const QString manPage = QString::fromUtf8(ZORVA_MAN_PAGE);
    if (manPage.isEmpty())
        GTEST_SKIP() << "help2man was not found when the build was configured, so there is no man page to check";
    QFile file(manPage);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << str(manPage);
    const QString page = QString::fromUtf8(file.readAll());

    EXPECT_TRUE(page.contains(QRegularExpression("^\\.TH ZORVA-MIGRATE \"1\"", QRegularExpression::MultilineOption)));
    // The program by its name, not by the path help2man ran it from.
    EXPECT_TRUE(page.contains(".SH SYNOPSIS\n.B zorva-migrate\n")) << str(page);
    EXPECT_FALSE(page.contains("bin/zorva-migrate")) << str(page);
    for (const char *heading : {".SH OPTIONS", ".SS \"Exit status:\"", ".SH ENVIRONMENT", ".SH FILES", ".SH EXAMPLES"})
        EXPECT_TRUE(page.contains(heading)) << heading;
    // Every option of today's help: roff writes a dash as \-.
    for (const QString &option : helpOptions(helpText()))
        EXPECT_TRUE(page.contains(QString(option).replace("-", "\\-"))) << str(option);
    EXPECT_TRUE(page.contains("ZORVA_CREDENTIAL_KEY"));
    EXPECT_TRUE(page.contains("credential.key"));
}

// Configuring without help2man succeeds and plans no man page.
TEST(HelpTest, WithoutHelp2manTheBuildHasNoManPageAndStillConfigures)
{
    QTemporaryDir build;
    ASSERT_TRUE(build.isValid());
    const ProcessResult configured = runProgram(
        QString::fromUtf8(ZORVA_CMAKE_COMMAND),
        {"-S", QString::fromUtf8(ZORVA_SOURCE_DIR), "-B", build.path(), "-DBUILD_TESTING=OFF",
         "-DHELP2MAN_EXECUTABLE=HELP2MAN_EXECUTABLE-NOTFOUND"},
        QByteArray(), QProcessEnvironment::systemEnvironment(), QString(), 300000, true);
    ASSERT_EQ(configured.exitCode, 0) << str(configured.output);
    EXPECT_TRUE(configured.output.contains("help2man not found: no man page")) << str(configured.output);
    const ProcessResult targets = runProgram(QString::fromUtf8(ZORVA_CMAKE_COMMAND),
                                             {"--build", build.path(), "--target", "help"}, QByteArray(),
                                             QProcessEnvironment::systemEnvironment(), QString(), 60000, true);
    EXPECT_TRUE(targets.output.contains("zorva-migrate")) << str(targets.output);
    EXPECT_FALSE(targets.output.contains("zorva-migrate-man")) << str(targets.output);
}

// Runs the completion function on a command line whose last word is being
// completed; the candidates, sorted.
QStringList complete(const QStringList &words, const QProcessEnvironment &environment)
{
    QString array;
    for (const QString &word : words)
        array += " '" + QString(word).replace("'", "'\\''") + "'";
    const QString script = QString("source '%1'; COMP_WORDS=(%2); COMP_CWORD=%3; _zorva_migrate;"
                                   " printf '%s\\n' \"${COMPREPLY[@]}\"")
                               .arg(QString::fromUtf8(ZORVA_COMPLETION_FILE), array)
                               .arg(words.size() - 1);
    const ProcessResult result = runProgram("/bin/bash", {"-c", script}, QByteArray(), environment);
    EXPECT_EQ(result.exitCode, 0) << str(result.errors);
    EXPECT_EQ(str(result.errors), "");
    QStringList candidates = result.output.split('\n', Qt::SkipEmptyParts);
    candidates.sort();
    return candidates;
}

// The completion offers the options --help lists, and for --from and
// --database what the menus would offer in the workspace on the line (or in
// the temporary directory's).
TEST(HelpTest, TheBashCompletionOffersTheOptionsAndWhatTheMenusWould)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString workspace = root.filePath("temp/ZORVA");
    for (const QString file : {"zorva.pdb", "6_5_0_0/zorva.pdb", "6_5_0_0/a.pdb", "6_5_0_0/B.PDB",
                                "6_5_0_0/notes.txt", "7_6_2_0/zorva.pdb", "6_4_0_0/other.pdb", "6_5_0_0x/zorva.pdb",
                                "backups/zorva.pdb"})
        writeTextFile(workspace + "/" + file, QByteArray());
    const QProcessEnvironment environment = environmentWithTemp(root.filePath("temp"));

    QStringList allOptions = helpOptions(helpText());
    allOptions.sort();
    const struct
    {
        const char *name;
        QStringList words;
        QStringList expected;
    } cases[] = {
        {"every option", {"zorva-migrate", "--"}, allOptions},
        {"options by prefix", {"zorva-migrate", "--dry-run", "--d"}, {"--database", "--dry-run"}},
        {"versions of the workspace named", {"zorva-migrate", "--workspace", workspace, "--from", ""},
         {"6_0_1_0", "6_5_0_0", "7_6_2_0"}},
        {"versions of the temporary directory's workspace, by prefix", {"zorva-migrate", "--from", "6"},
         {"6_0_1_0", "6_5_0_0"}},
        {"database files other than the product's own", {"zorva-migrate", "--from", "6_5_0_0", "--database", ""},
         {"B.PDB", "a.pdb"}},
        {"the product's own database when it is alone",
         {"zorva-migrate", "--workspace", workspace, "--from", "7_6_2_0", "--database", ""}, {"zorva.pdb"}},
        {"the database in the workspace itself", {"zorva-migrate", "--from", "6_0_1_0", "--database", ""},
         {"zorva.pdb"}},
        {"no database before a version", {"zorva-migrate", "--database", ""}, {}},
        {"no guess at a user", {"zorva-migrate", "--user", ""}, {}},
        {"a file for the report", {"zorva-migrate", "--report", workspace + "/6_5_0_0/n"},
         {workspace + "/6_5_0_0/notes.txt"}},
        {"a report to verify", {"zorva-migrate", "--verify", workspace + "/6_5_0_0/n"},
         {workspace + "/6_5_0_0/notes.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(complete(c.words, environment), c.expected);
    }
}

} // namespace
