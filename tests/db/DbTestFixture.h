#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A fresh temporary folder per test for the database files it creates.
class DbTestFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString databasePath(const QString &name = QStringLiteral("test.db")) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};
