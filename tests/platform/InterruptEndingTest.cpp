#include "platform/InterruptEnding.h"
#include "platform/InterruptGuard.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Scene {
    // An ending is set when the signal comes.
    Ending,
    // It was set and taken away again.
    EndingRemoved,
    // Interrupts are caught (work in hand) while the ending is set.
    Caught,
    // Caught, then the guard is gone again.
    CaughtThenDefault,
};

// In a child process: sets the scene up, sends itself the signal, and leaves
// by _exit(0) if it is still alive a while later. The child's wait status.
int statusOfChild(Scene scene, int signalNumber, const QString &marker)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const QByteArray path = QFile::encodeName(marker);
        const auto write = [path](int received) {
            QFile file(QString::fromUtf8(path));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray::number(received));
        };
        switch (scene) {
        case Scene::Ending: {
            static InterruptEnding ending(write);
            break;
        }
        case Scene::EndingRemoved: {
            const InterruptEnding ending(write);
            break;
        }
        case Scene::Caught: {
            static InterruptEnding ending(write);
            static InterruptGuard guard;
            break;
        }
        case Scene::CaughtThenDefault: {
            static InterruptEnding ending(write);
            {
                const InterruptGuard guard;
            }
            break;
        }
        }
        ::kill(::getpid(), signalNumber);
        for (int waited = 0; waited < 50; ++waited)
            ::usleep(10000);
        ::_exit(platformInterruptRequested() ? 3 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(InterruptEndingTest, RunsBeforeTheSignalEndsTheProcessUnlessCaughtOrTakenAway)
{
    const struct
    {
        const char *what;
        Scene scene;
        int signalNumber;
        bool endsBySignal;
        int exitCode;
        QByteArray marker;
    } cases[] = {
        {"an ending, Ctrl-C", Scene::Ending, SIGINT, true, 0, "2"},
        {"an ending, terminate", Scene::Ending, SIGTERM, true, 0, "15"},
        {"an ending, hang-up", Scene::Ending, SIGHUP, true, 0, "1"},
        {"an ending taken away", Scene::EndingRemoved, SIGTERM, true, 0, "<none>"},
        {"caught while work is in hand", Scene::Caught, SIGINT, false, 3, "<none>"},
        {"the guard gone again", Scene::CaughtThenDefault, SIGTERM, true, 0, "15"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString marker = dir.filePath("marker");
        const int status = statusOfChild(c.scene, c.signalNumber, marker);
        if (c.endsBySignal) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.signalNumber);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        }
        QFile file(marker);
        EXPECT_EQ(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>"), c.marker);
    }
}

// Under nohup a hang-up is ignored, and stays ignored whatever is set.
TEST(InterruptEndingTest, ASignalIgnoredAtStartStaysIgnored)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGHUP, SIG_IGN);
        static InterruptEnding ending([](int) { ::_exit(4); });
        {
            const InterruptGuard guard;
        }
        ::kill(::getpid(), SIGHUP);
        ::usleep(200000);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
