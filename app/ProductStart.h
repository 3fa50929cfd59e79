#pragma once

#include <QDir>

#include "app/ProductRunner.h"
#include "app/RunEnvironment.h"
#include "app/RunOptions.h"
#include "app/Workspace.h"

class RunOutput;

// Makes the current database when the current version has none yet: starts
// the product once (login, then shutdownengine) through its batch file, for
// the workspace of the run. Never in a dry run, and never for a workspace
// the product could not be pointed at.
class ProductStart
{
public:
    ProductStart(RunOutput &output, const RunOptions &options, const Workspace &workspace,
                 const RunEnvironment &environment);

    // kSuccess when the current database exists (made now or before); else
    // the exit code of a run that must end, with the line saying why.
    // productDir: the folder of the product's batch file.
    int ensureCurrentDatabase(const QDir &productDir);

private:
    // The exit code of a batch file that did not run, with its line.
    int productFailed(const QString &line);

    RunOutput &m_output;
    const RunOptions &m_options;
    const Workspace &m_workspace;
    ProductRunner m_product;
};
