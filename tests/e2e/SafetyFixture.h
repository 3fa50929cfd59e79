#pragma once

#include "tests/support/Installation.h"

#include <QDir>

#include <gtest/gtest.h>

// A workspace for the tests of what happens around a migration: the older
// version 6_5_0_0 with five nodes of the user, the current version with one.
class SafetyFixture : public ::testing::Test
{
public:
    static inline const QString kUser = "alice";

protected:

    void SetUp() override
    {
        m_installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 5);
        m_installation.generate("7_6_2_0", "current", kUser, kCurrentSession, 1);
    }

    QString older() const { return m_installation.database("6_5_0_0"); }
    QString current() const { return m_installation.current(); }
    QString folder(const QString &version) const { return m_installation.workspace() + "/" + version; }
    QString tool() const { return m_installation.path("tool/bin/zorva-migrate"); }

    QStringList scripted(const QStringList &more = {}) const
    {
        return m_installation.scriptedArguments(kUser, more);
    }

    ProcessResult run(const QStringList &arguments, const QProcessEnvironment &environment) const
    {
        return runProgram(tool(), arguments, QByteArray(), environment);
    }
    ProcessResult run(const QStringList &arguments) const { return run(arguments, m_installation.environment()); }

    // The copies beside the current database whose names match.
    QStringList copies(const QString &pattern = "zorva.pdb.before-migration-*") const
    {
        return QDir(folder("7_6_2_0")).entryList({pattern}, QDir::Files, QDir::Name);
    }

    Installation m_installation;
};
