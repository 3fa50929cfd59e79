#include "app/ProductStart.h"

#include "app/Console.h"
#include "app/ExitCodes.h"
#include "app/RunOutput.h"
#include "app/Texts.h"

ProductStart::ProductStart(RunOutput &output, const RunOptions &options, const Workspace &workspace,
                           const RunEnvironment &environment)
    : m_output(output)
    , m_options(options)
    , m_workspace(workspace)
    , m_product(output.console(), environment.productWaits, environment.environment)
{
}

int ProductStart::ensureCurrentDatabase(const QDir &productDir)
{
    const QDir currentDir = m_workspace.currentDir();
    if (currentDir.exists(Workspace::kDatabaseName))
        return kSuccess;

    Console &console = m_output.console();
    const QString &current = Workspace::kCurrentVersion;
    const QString workspace = m_workspace.dir().absolutePath();
    console.print(Texts::noCurrentFolder(current, workspace));
    // Starting the product would create and write the current database.
    if (m_options.dryRun) {
        console.error(Texts::dryRunStartsNoProductHint());
        m_output.report().setFailure(RunReport::Stage::Workspace, QStringLiteral("no-current-database"),
                                     Texts::dryRunStartsNoProduct(current, workspace));
        return kFailure;
    }

    // The product finds its workspace as ZORVA in its temporary directory,
    // and makes it there: a workspace of another name, it cannot be pointed
    // at, and started anyway it would make its database elsewhere.
    if (m_options.workspace) {
        const QDir &dir = m_workspace.dir();
        if (dir.dirName() != Workspace::kFolderName) {
            console.error(Texts::productNeedsFolderName(workspace, Workspace::kFolderName, dir.dirName()));
            console.error(Texts::startProductOnceHint(current, m_workspace.currentDatabase()));
            return kFailure;
        }
        QDir parent = dir;
        static_cast<void>(parent.cdUp());
        m_product.setTemporaryDirectory(parent.absolutePath());
    }

    console.printTimed(Texts::startingProduct(current));
    if (!m_product.login(productDir))
        return productFailed(Texts::productNotStarted(current, workspace));

    console.printTimed(Texts::shuttingDownProduct(current));
    if (!m_product.shutdownEngine(productDir))
        return productFailed(Texts::productNotShutDown());

    // The product ran but left no database: the migration has nowhere to
    // write, and the tool never creates one in the product's folders itself.
    if (!currentDir.exists(Workspace::kDatabaseName))
        return m_output.failInDialogue(RunReport::Stage::Workspace, QStringLiteral("no-current-database"),
                                       Texts::currentDatabaseNotCreated(current, currentDir.absolutePath()), kFailure);
    return kSuccess;
}

int ProductStart::productFailed(const QString &line)
{
    if (m_product.interrupted()) {
        m_output.report().setFailure(RunReport::Stage::Workspace, QStringLiteral("interrupt"),
                                     Texts::productInterrupted());
        return kInterrupted;
    }
    return m_output.failInDialogue(RunReport::Stage::Workspace, QStringLiteral("product-start"), line, kFailure);
}
