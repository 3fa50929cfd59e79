/*
 * Lays out a throwaway installation (tool/bin, temp and cwd) and runs the copied tool in it, with
 * a script in place of the product's batch file. The script appends to calls.log under the TEMP it
 * is started with, and productCalls() reads that file under temp(), so the two meet only when the
 * run's environment has TEMP set to temp().
 */
#include "tests/support/Sandbox.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

Sandbox::Sandbox(const QString &folderTemplate, const QString &tool)
    : m_root(folderTemplate.isEmpty() ? QTemporaryDir() : QTemporaryDir(folderTemplate))
{
    EXPECT_TRUE(m_root.isValid());
    QDir().mkpath(path("tool/bin"));
    QDir().mkpath(temp());
    QDir().mkpath(workingDirectory());
    EXPECT_TRUE(QFile::copy(tool, path("tool/bin/zorva-migrate" + kExecutableSuffix)));
}

QProcessEnvironment Sandbox::quickProductEnvironment(const QString &temp)
{
    QProcessEnvironment environment = environmentWithTemp(temp);
    environment.insert("ZORVA_TEST_PRODUCT_WAIT_MS", "0");
    return environment;
}

void Sandbox::addFiles(const QString &base, const QStringList &relativePaths) const
{
    for (const QString &relative : relativePaths)
        writeTextFile(base + "/" + relative, QByteArray());
}

void Sandbox::installProduct(const QByteArray &login, const QByteArray &shutdown, bool executable) const
{
    // The call is logged before the body runs, so a body that fails or exits early still leaves
    // its line. An argument other than the two cases is logged and does nothing more.
    writeTextFile(path("tool/zorva.bat"),
                  "#!/bin/sh\n"
                  "echo \"$1 $(pwd)\" >> \"$TEMP/calls.log\"\n"
                  "case \"$1\" in\n"
                  "login)\n" + login + "\n;;\n"
                  "shutdownengine)\n" + shutdown + "\n;;\n"
                  "esac\n",
                  executable);
}

QString Sandbox::productCalls() const
{
    QFile file(temp() + "/calls.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

ProcessResult Sandbox::run(const QByteArray &input, const QProcessEnvironment &environment) const
{
    return runProgram(path("tool/bin/zorva-migrate" + kExecutableSuffix), {}, input, environment, workingDirectory());
}
