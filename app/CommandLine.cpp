/*
 * Turns the argument list into the options of a run, or into an exit code when the process should
 * end without one. Qt's parser splits the arguments first; help and version are answered next,
 * then stray arguments and conflicting values are refused, and only then are the options filled in
 * and checked against each other. Refusals inside the parse share one path, which prints the
 * reason and also hands it, with whatever options could be read, to a caller that wants to report
 * it. Apart from asking whether the workspace folder exists, nothing here touches the disk.
 */
#include "app/CommandLine.h"

#include "app/Console.h"
#include "app/Texts.h"
#include "app/Version.h"

#include <QCommandLineOption>
#include <QCoreApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

namespace {


// Prints the reason and returns the exit code in one go, so that a refusal can be a single return
// statement.
int refuse(Console &console, const QString &reason)
{
    console.error(Texts::usageRefused(reason));
    return kUsageError;
}

// What --help adds to Qt's list of the options: the exit codes, the
// environment, the files and an example. Laid out as help2man reads it (a
// heading ending in a colon, indented entries with their text two blanks
// further, an example line starting with "$ "), so that the man page is made
// from this text alone.
const char kHelpSections[] =
    "\n"
    "Exit status:\n"
    "  0    The nodes were migrated, or there was nothing to migrate.\n"
    "  1    No temporary directory is known: none of TEMP, TMP and USERPROFILE is\n"
    "       set (and no --workspace is given).\n"
    "  2    The command line cannot be used: an unknown option, a stray argument,\n"
    "       an option given more than once with different values, an empty\n"
    "       --user, a --from or --database value that the menu would not offer,\n"
    "       or a --report file that cannot be written; for --verify, a file that\n"
    "       is no report of a migration by this tool (a dry run's included), or\n"
    "       one that gives a migrated node no row id the run could have written.\n"
    "  3    --verify found a migrated node that differs from its source, or that\n"
    "       is missing from either database.\n"
    "  75   Try again later: another run of the tool holds the lock on this\n"
    "       workspace, or another program (ZORVA, say) kept the current database\n"
    "       locked through the checks before writing or a --restore's wait.\n"
    "       Nothing was written.\n"
    "  130  Interrupted while writing: every node written is whole; run the tool\n"
    "       again to migrate the rest.\n"
    "  255  A failure (-1); the message on standard output or standard error\n"
    "       says which.\n"
    "\n"
    "Environment:\n"
    "  TEMP, TMP, USERPROFILE  The first of them that is set (even empty) is the\n"
    "                          temporary directory, whose folder ZORVA is the\n"
    "                          workspace unless --workspace names one.\n"
    "  ZORVA_CREDENTIAL_KEY    The product's credential key, 64 hexadecimal\n"
    "                          digits. Migrating from 6.0.1.0 to 6.5.0.0\n"
    "                          re-encrypts the stored credentials with it.\n"
    "\n"
    "Files:\n"
    "  credential.key  Beside the executable: the credential key on its first\n"
    "                  line, read when ZORVA_CREDENTIAL_KEY is not set.\n"
    "  zorva.bat       In the folder above the executable's: ZORVA's batch file,\n"
    "                  run when the current version has no database yet.\n"
    "\n"
    "Examples:\n"
    "  A scripted upgrade, checked first with a dry run that writes nothing:\n"
    "    $ zorva-migrate --workspace /srv/ZORVA --from 6_5_0_0 --database zorva.pdb --user alice --dry-run\n"
    "    $ zorva-migrate --workspace /srv/ZORVA --from 6_5_0_0 --database zorva.pdb --user alice\n"
    "  Proving afterwards, from the report of a real run (--report run.json), that every\n"
    "  node migrated is its source, writing nothing:\n"
    "    $ zorva-migrate --verify run.json\n";

// The help: Qt's usage line names the program by the path it was started
// from; the help names it as it is installed.
QString helpText(const QCommandLineParser &parser)
{
    QString text = parser.helpText();
    // The usage line is taken to be everything before the first line break. That break itself is
    // kept, so the description below still starts on its own line; a text without any break is
    // replaced whole.
    const qsizetype usageEnd = text.indexOf(QLatin1Char('\n'));
    text.replace(0, usageEnd < 0 ? text.size() : usageEnd,
                 QStringLiteral("Usage: %1 [options]").arg(Texts::kToolName));
    return text + QString::fromUtf8(kHelpSections);
}

} // namespace

// Holds RunOptions when the run should go on, or an int when it is already over: 0 after the help
// or the version, kUsageError after a refusal. Both pointers may be null and are written only on a
// refusal. What they receive is what CMigrationSequence needs for refusedCommandLine: options to
// construct it with and the reason to report. The first argument is taken as the program's name,
// as Qt's parser expects.
std::variant<RunOptions, int> parseCommandLine(const QStringList &arguments, Console &console, RunOptions *readable,
                                               QString *refusal)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Moves the managed nodes of the current user from the database of an older ZORVA version "
                       "into the database of the current version (" ZORVA_PRODUCT_VERSION "). Without options it asks which "
                       "version and database to migrate from."));
    // Not addHelpOption: it adds --help-all, which only lists Qt's own
    // options besides, none of which the tool has.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    parser.addOption(help);
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(version);
    // The last argument names the value and thereby makes the option take one; the options
    // declared without it are plain switches. No default value is given, so an option that was not
    // typed has an empty list of values, which the checks below rely on.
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
        QStringLiteral("The ZORVA user whose nodes are migrated, instead of the account running the tool; "
                       "taken as typed, letter case included."),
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
                       "database beside it, in the same 7_6_2_0 folder; only a finished copy of that database is "
                       "taken. The state it replaces is kept as another copy beside it. Stop ZORVA first."),
        QStringLiteral("file"));
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral("Write a JSON report of the run to FILE, whether it succeeds, fails or is interrupted: "
                       "the versions, databases, user and sessions, the backup, each node with what became of it, "
                       "the totals and the exit code. Not with --restore."),
        QStringLiteral("file"));
    const QCommandLineOption verify(
        QStringLiteral("verify"),
        QStringLiteral("Instead of migrating, compare every node that the report FILE of an earlier run (--report) "
                       "says was migrated with its source, member by member, with its linked objects and "
                       "credentials; print one line per node that differs or is missing, then the counts. Both "
                       "databases are only read; nothing is written but a report of the verification when "
                       "--report is given. Goes with --report and --quiet alone."),
        QStringLiteral("file"));
    const QCommandLineOption quiet(
        QStringLiteral("quiet"),
        QStringLiteral("Do not print the node tables and the line for each node already present; errors, "
                       "failures and the summary are printed."));
    // The option objects stay in use after this: the parser is asked for values through them, and
    // the refusal lambda captures them by reference.
    parser.addOptions({workspace, from, database, user, dryRun, noBackup, restore, report, verify, quiet});

    // A refused command line still tells the run's report what could be
    // read from it: each option given once (or always with the same value),
    // and the workspace only when it is a folder.
    const auto refused = [&](const QString &reason) {
        // Gives a value only when it is unambiguous. For --from: typed twice as 6_5_0_0 it yields
        // 6_5_0_0; typed once as 6_5_0_0 and once as 6_0_1_0 it yields nothing, as do a blank
        // value and an option not typed.
        const auto single = [&parser](const QCommandLineOption &option) -> std::optional<QString> {
            QStringList values = parser.values(option);
            values.removeDuplicates();
            if (values.size() != 1 || values.constFirst().trimmed().isEmpty())
                return std::nullopt;
            return values.constFirst();
        };
        // Starts from default options, so nothing the caller had there before survives. The
        // switches --quiet and --no-backup, and --restore and --verify, are not carried over and
        // keep their defaults.
        if (readable) {
            *readable = RunOptions();
            readable->reportPath = single(report);
            readable->workspace = single(workspace);
            if (readable->workspace && !QFileInfo(*readable->workspace).isDir())
                readable->workspace.reset();
            // The version and the database file matter even for a refused run:
            // olderDatabaseOfOptions joins them with the workspace, so that the report file can be
            // checked against the older database before it is written.
            readable->fromVersion = single(from);
            readable->databaseFile = single(database);
            readable->user = single(user);
            readable->dryRun = parser.isSet(dryRun);
        }
        // The caller gets the bare reason, while the console line wraps it in the usage text.
        if (refusal)
            *refusal = reason;
        return refuse(console, reason);
    };

    // parse and not process: process would print the error and end the process itself, and no
    // report of the refusal could be made. Qt's message ends in a full stop, which is cut off
    // because the reason is set into a longer text.
    if (!parser.parse(arguments))
        return refused(parser.errorText().remove(QRegularExpression(QStringLiteral("\\.$"))));
    // Asked after the parse but before the checks on values: --help beside two different --from
    // values still shows the help, while --help beside an unknown option is refused.
    if (parser.isSet(help)) {
        // The help and the version are the whole output of their run.
        console.write(helpText(parser).toUtf8());
        console.flush();
        return 0;
    }
    if (parser.isSet(version)) {
        // The version is read from the application object, so it has to be set there before the
        // command line is parsed.
        const QString line =
            QStringLiteral("%1 %2\n").arg(Texts::kToolName, QCoreApplication::applicationVersion());
        console.write(line.toUtf8());
        console.flush();
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return refused(Texts::unexpectedArgument(parser.positionalArguments().constFirst()));

    // The last of two different values would win without a word, and a
    // script that names two versions has a mistake in it.
    for (const QCommandLineOption &option : {workspace, from, database, user, report, verify}) {
        // Values are compared as typed. The same folder given twice leaves one value and passes;
        // /srv/ZORVA and /srv/ZORVA/ leave two and are refused.
        QStringList values = parser.values(option);
        values.removeDuplicates();
        if (values.size() > 1)
            return refused(Texts::givenTwice(option.names().constFirst(), values));
    }
    // Stored names are compared without their surrounding blanks: a blank
    // name would match no session.
    if (parser.isSet(user) && parser.value(user).trimmed().isEmpty())
        return refused(Texts::userNeedsName());

    // An option that was not typed leaves its field empty, which later steps read as not given:
    // without a user, for example, identifyRun falls back to the account's name.
    RunOptions options;
    if (parser.isSet(workspace)) {
        // Checked here, before anything starts: a missing folder would
        // otherwise be taken as an empty workspace, and an option written
        // where the folder belongs (--workspace --dry-run) as a folder name.
        const QString folder = parser.value(workspace);
        // Tested before the folder is looked up, since an empty path does not exist either and
        // would be refused as a missing folder with no name to show.
        if (folder.isEmpty())
            return refused(Texts::workspaceNeedsFolder());
        const QFileInfo info(folder);
        if (!info.exists())
            return refused(Texts::workspaceMissing(folder));
        if (!info.isDir())
            return refused(Texts::workspaceNotAFolder(folder));
        // Kept as typed, relative or not; identifyRun and findWorkspace make it absolute.
        options.workspace = folder;
    }
    if (parser.isSet(from))
        options.fromVersion = parser.value(from);
    if (parser.isSet(database))
        options.databaseFile = parser.value(database);
    // Trimmed only for the blank test above: surrounding blanks of a name are passed on.
    if (parser.isSet(user))
        options.user = parser.value(user);
    options.dryRun = parser.isSet(dryRun);
    // Stored the other way round from the switch: backup is true unless --no-backup was given, so
    // the two checks below read a false backup as that switch having been typed.
    options.backup = !parser.isSet(noBackup);
    if (parser.isSet(report)) {
        options.reportPath = parser.value(report);
        // An empty path is also dropped by the refusal's own reading of --report, so this refusal
        // names no report file to the caller.
        if (options.reportPath->isEmpty())
            return refused(Texts::reportNeedsFile());
    }
    options.quiet = parser.isSet(quiet);
    // Comes after the fields above are filled, because it tests them and not the parser. Of those,
    // only --workspace may accompany it: a copy with --workspace passes, a copy with --quiet is
    // refused.
    if (parser.isSet(restore)) {
        options.restoreFrom = parser.value(restore);
        if (options.fromVersion || options.databaseFile || options.user || options.dryRun || !options.backup
            || options.reportPath || options.quiet)
            return refused(Texts::restoreGoesAlone());
    }
    // Has to follow the --restore block: that one does not look at --verify, so the two given
    // together are caught here, through restoreFrom. --report and --quiet are left out of the test
    // because a verification may use both.
    if (parser.isSet(verify)) {
        options.verifyReport = parser.value(verify);
        if (options.verifyReport->isEmpty())
            return refused(Texts::verifyNeedsReport());
        if (options.workspace || options.fromVersion || options.databaseFile || options.user || options.dryRun
            || !options.backup || options.restoreFrom)
            return refused(Texts::verifyGoesAlone());
    }
    return options;
}
