/*
 * Looks through a workspace directory for version folders and database files, and picks a
 * temporary directory from environment variables. Both folder scans share one name pattern and one
 * sort order, so their results line up. Nothing found is cached: each call reads the disk again.
 */
#include "app/Workspace.h"

#include "app/Console.h"
#include "app/Texts.h"
#include "platform/Platform.h"

#include <QRegularExpression>

#include <utility>

Workspace::Workspace(QDir dir)
    : m_dir(std::move(dir))
{
}

namespace {

// The name of a version's folder: "6_5_0_0".
const QRegularExpression &versionPattern()
{
    // Built once, on first use. Anchoring makes the whole name match, so "6_5_0_0_old" is refused,
    // as are the "." and ".." entries that QDir::AllDirs lets through.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d+_\\d+_\\d+_\\d+")));
    return pattern;
}

} // namespace

QStringList Workspace::discoverVersions() const
{
    // Plain character order: 10_0_0_0 comes before 6_2_0_0.
    const QStringList folders = m_dir.entryList(QDir::AllDirs, QDir::Name);
    QStringList versions;
    for (const QString &folder : folders) {
        // The name is tested first, so the disk is asked about the database only for folders
        // shaped like a version.
        if (versionPattern().match(folder).hasMatch() && QDir(m_dir.absoluteFilePath(folder)).exists(kDatabaseName))
            versions.append(folder);
    }
    if (m_dir.exists(kDatabaseName))
        versions.prepend(kWorkspaceDatabaseVersion);
    return versions;
}

QList<QPair<QString, QString>> Workspace::unreadableVersionFolders() const
{
    QList<QPair<QString, QString>> unreadable;
    for (const QString &folder : m_dir.entryList(QDir::AllDirs, QDir::Name)) {
        if (!versionPattern().match(folder).hasMatch())
            continue;
        const QString reason = platformFolderReadError(m_dir.absoluteFilePath(folder));
        // An empty reason means the folder could be read, so only failures are listed.
        if (!reason.isEmpty())
            unreadable.append({folder, reason});
    }
    return unreadable;
}

QStringList Workspace::databaseFiles(const QString &version) const
{
    const QDir versionDir(m_dir.absolutePath() + QLatin1Char('/') + version);
    // The folder's default filter and order: every entry, by name ignoring case.
    QStringList files = versionDir.entryList({ QStringLiteral("*.pdb") });
    // The product's own database is offered only when it is the one file.
    if (files != QStringList { kDatabaseName })
        files.removeAll(kDatabaseName);
    // With "a.pdb" and "zorva.pdb" only "a.pdb" is left; "zorva.pdb" alone stays; no match gives
    // an empty list.
    return files;
}

std::optional<QString> Workspace::osTempDirectory(Console &console, const QProcessEnvironment &environment)
{
    // Tests whether a variable was found, not its text, so an empty path is returned without the
    // error line.
    if (std::optional<QString> temp = temporaryDirectory(environment))
        return temp;
    console.print(Texts::noTemporaryDirectoryLine());
    return std::nullopt;
}

std::optional<QString> Workspace::temporaryDirectory(const QProcessEnvironment &environment)
{
    // The order is the priority: TEMP set to nothing still wins over a filled TMP.
    for (const char *name : { "TEMP", "TMP", "USERPROFILE" }) {
        if (environment.contains(QString::fromLatin1(name)))
            return environment.value(QString::fromLatin1(name));
    }
    return std::nullopt;
}
