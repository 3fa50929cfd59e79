#pragma once

#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// One installation of the tool with its workspace, in a directory of its own,
// for tests of the dialogue: the workspace holds whatever files a test puts
// there, and the product's batch file is a stand-in script.
class Sandbox
{
public:
    // folderTemplate: where the installation goes, a QTemporaryDir template.
    // tool: the executable to install, the shipped tool unless a test needs
    // the copy with test hooks.
    explicit Sandbox(const QString &folderTemplate = QString(), const QString &tool = builtToolPath());
    // A sandbox with the test hooks' tool, whose runs give the product no
    // time after its start and its shut-down: for the tests of what the run
    // does with the product, not of how long it waits.
    static QProcessEnvironment quickProductEnvironment(const QString &temp);

    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QString temp() const { return path("temp"); }
    QString workspace() const { return temp() + "/ZORVA"; }
    QString workingDirectory() const { return path("cwd"); }

    // Empty files are enough: nothing before the choice of a database opens one.
    void addFiles(const QString &base, const QStringList &relativePaths) const;
    void addWorkspaceFiles(const QStringList &relativePaths) const { addFiles(workspace(), relativePaths); }
    void addCurrentDatabase() const { addWorkspaceFiles({ "7_6_2_0/zorva.pdb" }); }

    // The product's batch file: logs each call, then runs the body given for
    // its argument.
    void installProduct(const QByteArray &login, const QByteArray &shutdown, bool executable = true) const;
    // The calls the batch file logged, one line each ("<argument> <folder>").
    QString productCalls() const;

    ProcessResult run(const QByteArray &input) const { return run(input, environmentWithTemp(temp())); }
    ProcessResult run(const QByteArray &input, const QProcessEnvironment &environment) const;

private:
    QTemporaryDir m_root;
};
