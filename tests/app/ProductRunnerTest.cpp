#include "app/ProductRunner.h"

#include "app/Console.h"
#include "tests/support/ConsoleStreams.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ProductRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString script(const QString &name, const QByteArray &body) const
    {
        const QString path = m_dir.filePath(name);
        writeTextFile(path, "#!/bin/sh\n" + body, true);
        return path;
    }

    QTemporaryDir m_dir;
};

// Only a process that did not start or did not end normally is a failure:
// the batch file's exit code says nothing reliable. Its output, however
// much, is read and never shown.
TEST_F(ProductRunnerTest, ARunIsAFailureOnlyWhenItDidNotStartOrEndNormally)
{
    script("exits-3.bat", "exit 3\n");
    script("talks.bat", "yes 'product output' | head -n 200000\n");
    script("crashes.bat", "kill -SEGV $$\n");
    writeTextFile(m_dir.filePath("not-executable.bat"), "#!/bin/sh\nexit 0\n", false);
    const struct
    {
        const char *program;
        bool ran;
        const char *out;
        const char *errStart;
    } cases[] = {
        {"exits-3.bat", true, "", ""},
        {"talks.bat", true, "", ""},
        {"crashes.bat", false, "", ""},
        {"missing.bat", false, "Failed to start the process\n", "hint: "},
        {"not-executable.bat", false, "Failed to start the process\n", "hint: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        ConsoleStreams streams;
        Console console(streams.out(), streams.err(), streams.in());
        ProductRunner runner(console);
        EXPECT_EQ(runner.runProcess(c.program, {"login"}, QDir(m_dir.path())), c.ran);
        EXPECT_FALSE(runner.interrupted());
        EXPECT_EQ(streams.outText(), c.out);
        EXPECT_EQ(streams.errText().substr(0, std::string(c.errStart).size()), c.errStart);
    }
}

// The product is started with TEMP and TMP naming the folder it is told, so
// that it makes its workspace there.
TEST_F(ProductRunnerTest, TheProductSeesTheTemporaryDirectoryItIsGiven)
{
    script("prints.bat", "printf '%s|%s|%s' \"$TEMP\" \"$TMP\" \"$1\" > \"$(dirname \"$0\")/seen\"\n");
    ConsoleStreams streams;
    Console console(streams.out(), streams.err(), streams.in());
    ProductRunner runner(console);
    runner.setTemporaryDirectory("/srv/zorva");
    ASSERT_TRUE(runner.runProcess("prints.bat", {"shutdownengine"}, QDir(m_dir.path())));
    QFile seen(m_dir.filePath("seen"));
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    EXPECT_EQ(seen.readAll().toStdString(), "/srv/zorva|/srv/zorva|shutdownengine");
}

} // namespace

int main(int argc, char **argv)
{
    // QProcess's signals need an application object.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
