#pragma once

#include <QDir>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/Version.h"

class Console;

// The product's workspace: one folder per version ("6_2_0_0", "7_6_2_0"),
// each holding that version's databases, and for the oldest version its one
// database directly in the workspace. Finds what the menus offer.
class Workspace
{
public:
    // The workspace's folder name inside the OS temp directory.
    static inline const QString kFolderName = QStringLiteral("ZORVA");
    // The product's own database in a version's folder.
    static inline const QString kDatabaseName = QStringLiteral("zorva.pdb");
    // The one version whose database lies directly in the workspace.
    static inline const QString kWorkspaceDatabaseVersion = QStringLiteral("6_0_1_0");
    // The folder of the version this tool migrates into.
    static inline const QString kCurrentVersion = QStringLiteral(ZORVA_PRODUCT_FOLDER);
    // The versions that stored credentials in the older, weak form.
    static inline const QStringList kLegacyVersions = {
        kWorkspaceDatabaseVersion, QStringLiteral("6_2_0_0"), QStringLiteral("6_3_0_0"),
        QStringLiteral("6_3_1_0"), QStringLiteral("6_4_0_0"), QStringLiteral("6_5_0_0"),
    };

    // The workspace in dir (an absolute path).
    explicit Workspace(QDir dir = QDir());

    // The workspace folder, absolute.
    const QDir &dir() const { return m_dir; }
    // The current version's folder and its database.
    QDir currentDir() const { return QDir(m_dir.absoluteFilePath(kCurrentVersion)); }
    QString currentDatabase() const { return currentDir().absoluteFilePath(kDatabaseName); }

    // Version folders holding the product's database, in plain character
    // order, "6_0_1_0" first when the workspace holds that version's
    // database itself.
    QStringList discoverVersions() const;
    // The version folders that the account cannot read, so that
    // discoverVersions cannot tell whether they hold a database, each with
    // the system's reason, in the same order.
    QList<QPair<QString, QString>> unreadableVersionFolders() const;
    // The database files the menu offers in a version's folder: every
    // "*.pdb" file by name ignoring case, the product's own database only
    // when it is the one file.
    QStringList databaseFiles(const QString &version) const;

    // The first of TEMP, TMP, USERPROFILE that is set in environment (empty
    // counts); none, with the error line on the console, when none is.
    static std::optional<QString> osTempDirectory(Console &console, const QProcessEnvironment &environment);
    // The same, saying nothing when none is set.
    static std::optional<QString> temporaryDirectory(const QProcessEnvironment &environment);

private:
    QDir m_dir;
};
