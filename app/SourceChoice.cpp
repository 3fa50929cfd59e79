/*
 * Settles which database a run migrates from, first the version and then the file within it, and
 * yields either the choice or an exit code that ends the run. Each step takes the option's value
 * when given, after checking it against the list the menu would show, and otherwise asks on the
 * console. answersCanBeOffered checks the options ahead of those steps and lets through what can
 * only be judged later. The output, options and workspace are held by reference and must outlive
 * the object.
 */
#include "app/SourceChoice.h"

#include "app/Console.h"
#include "app/ExitCodes.h"
#include "app/RunOutput.h"
#include "app/Texts.h"

SourceChoice::SourceChoice(RunOutput &output, const RunOptions &options, const Workspace &workspace)
    : m_output(output)
    , m_options(options)
    , m_workspace(workspace)
{
}

bool SourceChoice::answersCanBeOffered()
{
    // Without --from there is no version whose files --database could be compared with, so that
    // check is left to selectSourceDatabase.
    if (!m_options.fromVersion)
        return true;
    // The product's start adds the current version's own folder.
    QStringList versions = discoverVersions();
    if (!versions.contains(Workspace::kCurrentVersion))
        versions.append(Workspace::kCurrentVersion);
    if (!offered(*m_options.fromVersion, versions, QStringLiteral("--from")))
        return false;
    // The current version's files may not exist yet, and the workspace database version has a
    // single fixed file name. In both cases selectSourceDatabase checks --database.
    if (!m_options.databaseFile || *m_options.fromVersion == Workspace::kCurrentVersion
        || *m_options.fromVersion == Workspace::kWorkspaceDatabaseVersion)
        return true;
    return offered(*m_options.databaseFile, m_workspace.databaseFiles(*m_options.fromVersion),
                   QStringLiteral("--database"))
        .has_value();
}

QStringList SourceChoice::discoverVersions()
{
    // Without it, a folder the account cannot read would drop out of the
    // menu, and --from naming it would be "not offered", without a reason.
    for (const auto &[folder, reason] : m_workspace.unreadableVersionFolders()) {
        const QString path = m_workspace.dir().absoluteFilePath(folder);
        // answersCanBeOffered calls this method too, so without the set a folder could be reported
        // again by the next call.
        if (m_namedUnreadable.contains(path))
            continue;
        m_namedUnreadable.insert(path);
        m_output.console().error(Texts::versionFolderUnreadable(path, reason));
    }
    return m_workspace.discoverVersions();
}

SourceChoice::Selection SourceChoice::selectVersion(const QStringList &versions)
{
    if (m_options.fromVersion) {
        const std::optional<QString> version = offered(*m_options.fromVersion, versions, QStringLiteral("--from"));
        if (!version)
            return kUsageError;
        return *version;
    }
    const std::optional<int> choice =
        m_output.console().selectFromMenu(versions, Texts::versionMenuPrompt(), Texts::versionMenuItem());
    if (!choice) {
        m_output.console().error(Texts::menuInputHint(true, versions));
        m_output.report().setFailure(RunReport::Stage::Workspace, QStringLiteral("no-selection"),
                                     Texts::noVersionSelected());
        return kFailure;
    }
    // Menu answers count from 1, so choice 1 is versions.at(0).
    return versions.at(*choice - 1);
}

SourceChoice::Selection SourceChoice::selectSourceDatabase(const QString &selectedVersion)
{
    if (selectedVersion == Workspace::kWorkspaceDatabaseVersion) {
        // That version has one database and no menu.
        if (m_options.databaseFile
            && !offered(*m_options.databaseFile, {Workspace::kDatabaseName}, QStringLiteral("--database")))
            return kUsageError;
        return m_workspace.dir().absoluteFilePath(Workspace::kDatabaseName);
    }

    const QDir versionDir(m_workspace.dir().absolutePath() + QLatin1Char('/') + selectedVersion);
    const QStringList files = m_workspace.databaseFiles(selectedVersion);
    if (m_options.databaseFile) {
        const std::optional<QString> file = offered(*m_options.databaseFile, files, QStringLiteral("--database"));
        if (!file)
            return kUsageError;
        return versionDir.absoluteFilePath(*file);
    }
    const std::optional<int> choice = m_output.console().selectFromList(files, Texts::databaseMenuPrompt());
    if (!choice) {
        m_output.console().error(Texts::menuInputHint(false, files));
        m_output.report().setFailure(RunReport::Stage::Workspace, QStringLiteral("no-selection"),
                                     Texts::noDatabaseSelected());
        return kFailure;
    }
    return versionDir.absoluteFilePath(files.at(*choice - 1));
}

// The match is exact and case-sensitive. A miss is reported at the CommandLine stage because the
// answer came from an option, while a menu left without a choice is recorded at the Workspace
// stage.
std::optional<QString> SourceChoice::offered(const QString &value, const QStringList &offer, const QString &option)
{
    if (offer.contains(value))
        return value;
    m_output.fail(RunReport::Stage::CommandLine, QStringLiteral("not-offered"), Texts::notOffered(option, value, offer),
                  kUsageError);
    return std::nullopt;
}
