#include "app/CommandLine.h"

#include "app/Console.h"

#include <QCommandLineOption>
#include <QCoreApplication>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <cstdio>

namespace {

const char kToolName[] = "zorva-migrate";

void printOut(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

int refuse(const QString &reason)
{
    consoleError(QStringLiteral("%1: %2; see '%1 --help'").arg(QString::fromLatin1(kToolName), reason));
    return kUsageError;
}

} // namespace

std::variant<RunOptions, int> parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Moves the managed nodes of the current user from the database of an older ZORVA version "
                       "into the database of the current version (7.6.2.0). Without options it asks which "
                       "version and database to migrate from."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption workspace(
        QStringLiteral("workspace"),
        QStringLiteral("The folder that holds the version folders (6_5_0_0, 7_6_2_0, ...), instead of ZORVA in "
                       "the temporary directory named by TEMP, TMP or USERPROFILE."),
        QStringLiteral("dir"));
    const QCommandLineOption from(
        QStringLiteral("from"),
        QStringLiteral("The version to migrate from, as the version menu names it (for example 6_5_0_0)."),
        QStringLiteral("version"));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("The database file to migrate from, as the database menu names it (for example "
                       "zorva.pdb)."),
        QStringLiteral("file"));
    const QCommandLineOption user(
        QStringLiteral("user"),
        QStringLiteral("The ZORVA user whose nodes are migrated, instead of the account running the tool."),
        QStringLiteral("name"));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        QStringLiteral("Show the nodes that would be migrated and stop: nothing is written, both databases are "
                       "opened read-only and no backup is made."));
    const QCommandLineOption noBackup(
        QStringLiteral("no-backup"),
        QStringLiteral("Do not copy the current database beside it before the first node is written."));
    const QCommandLineOption restore(
        QStringLiteral("restore"),
        QStringLiteral("Instead of migrating, put the copy FILE (as a run's hint names it) back into the current "
                       "database of the workspace; the state it replaces is kept as another copy beside it. Stop "
                       "ZORVA first."),
        QStringLiteral("file"));
    parser.addOptions({workspace, from, database, user, dryRun, noBackup, restore});

    if (!parser.parse(arguments))
        return refuse(parser.errorText().remove(QRegularExpression(QStringLiteral("\\.$"))));
    // Qt adds --help-all beside --help; both answer with the help text.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        printOut(parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        printOut(QStringLiteral("%1 %2\n").arg(QString::fromLatin1(kToolName), QCoreApplication::applicationVersion()));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));

    RunOptions options;
    if (parser.isSet(workspace))
        options.workspace = parser.value(workspace);
    if (parser.isSet(from))
        options.fromVersion = parser.value(from);
    if (parser.isSet(database))
        options.databaseFile = parser.value(database);
    if (parser.isSet(user))
        options.user = parser.value(user);
    options.dryRun = parser.isSet(dryRun);
    options.backup = !parser.isSet(noBackup);
    if (parser.isSet(restore)) {
        options.restoreFrom = parser.value(restore);
        if (options.fromVersion || options.databaseFile || options.user || options.dryRun || !options.backup)
            return refuse(QStringLiteral("--restore goes with --workspace alone"));
    }
    return options;
}
