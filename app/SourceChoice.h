#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

#include "app/RunOptions.h"
#include "app/Workspace.h"

class RunOutput;

// The choice of the database to migrate from: the version menu and the
// database menu, each answered by the user or by its option (--from,
// --database), and only with what the workspace offers.
class SourceChoice
{
public:
    // What a menu (or the option that answers it) gave: the choice, or the
    // exit code of a run that ends there (kUsageError for an answer the menu
    // would not offer, -1 at the end of input), its line printed.
    using Selection = std::variant<QString, int>;

    SourceChoice(RunOutput &output, const RunOptions &options, const Workspace &workspace);

    // The versions the menu offers; a version folder the account cannot read
    // is named on the error stream, once a run, with the system's reason.
    QStringList discoverVersions();
    // Whether --from and --database (when given) name what the menus could
    // offer once the product has made the current database; false with the
    // usage error's line.
    bool answersCanBeOffered();
    // The version folder's name.
    Selection selectVersion(const QStringList &versions);
    // The absolute path of the database file to migrate from.
    Selection selectSourceDatabase(const QString &selectedVersion);

private:
    // The value of --from or --database checked against what the menu would
    // offer; none (with the error line listing the offer) when it is not.
    std::optional<QString> offered(const QString &value, const QStringList &offer, const QString &option);

    RunOutput &m_output;
    const RunOptions &m_options;
    const Workspace &m_workspace;
    // The unreadable version folders already named.
    QSet<QString> m_namedUnreadable;
};
