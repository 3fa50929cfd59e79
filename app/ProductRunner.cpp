#include "app/ProductRunner.h"

#include "app/Console.h"
#include "app/Texts.h"
#include "platform/InterruptGuard.h"
#include "platform/Platform.h"

#include <QIODevice>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

// While the product runs, an interrupt is looked for this often; a product
// asked to end is given this long before it is killed.
constexpr int kProductPollMs = 100;
constexpr int kProductTerminateWaitMs = 2000;

} // namespace

ProductRunner::ProductRunner(Console &console)
    : ProductRunner(console, Waits())
{
}

ProductRunner::ProductRunner(Console &console, Waits waits, QProcessEnvironment environment)
    : m_console(console)
    , m_waits(waits)
    , m_environment(std::move(environment))
{
}

bool ProductRunner::login(const QDir &productDir)
{
    if (!runProcess(kBatchName, { QStringLiteral("login") }, productDir))
        return false;
    platformSleepMs(m_waits.afterLoginMs);
    return true;
}

bool ProductRunner::shutdownEngine(const QDir &productDir)
{
    if (!runProcess(kBatchName, { QStringLiteral("shutdownengine") }, productDir))
        return false;
    platformSleepMs(m_waits.afterShutdownMs);
    return true;
}

bool ProductRunner::runProcess(QString program, QStringList arguments, QDir directory)
{
    QProcess process;
    process.setReadChannel(QProcess::StandardOutput);
    process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&process, &QProcess::readyReadStandardOutput, this, &ProductRunner::slot_outputAvailable);

    const QString programPath = directory.absoluteFilePath(program);
    QString executable;
    QStringList executableArguments;
    platformBatchCommand(programPath, arguments, executable, executableArguments);
    QProcessEnvironment environment = m_environment;
    if (!m_temporaryDirectory.isEmpty()) {
        const QString folder = QDir::toNativeSeparators(m_temporaryDirectory);
        environment.insert(QStringLiteral("TEMP"), folder);
        environment.insert(QStringLiteral("TMP"), folder);
    }
    process.setProcessEnvironment(environment);
    // What the run has said so far reaches its reader even if the run is
    // ended while the product runs.
    m_console.flush();
    // A product that hangs must not outlive the run that started it: an
    // interrupt ends the product's process, then the run.
    const InterruptGuard interrupts;
    process.start(executable, executableArguments, QIODevice::ReadWrite);

    if (!process.waitForStarted(-1)) {
        m_console.print(Texts::processNotStarted());
        m_console.error(Texts::batchFileHint(programPath, process.errorString()));
        return false;
    }
    // As a wait without time-out, in short steps that look for an interrupt.
    while (!process.waitForFinished(kProductPollMs)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (process.error() != QProcess::Timedout) {
            m_console.print(Texts::processCrashed());
            return false;
        }
        if (platformInterruptRequested()) {
            // Only a product still running is signalled: QProcess knows its
            // own child's id, and a process that has ended has none.
            if (process.state() == QProcess::Running && process.processId() > 0) {
                process.terminate();
                if (!process.waitForFinished(kProductTerminateWaitMs) && process.state() == QProcess::Running
                    && process.processId() > 0) {
                    process.kill();
                    process.waitForFinished(-1);
                }
            }
            m_interrupted = true;
            m_console.error(Texts::productProcessInterrupted());
            return false;
        }
    }
    disconnect(&process, &QProcess::readyReadStandardOutput, this, &ProductRunner::slot_outputAvailable);

    // Only a crash counts as failure; the batch file's exit code says nothing
    // reliable.
    return process.exitStatus() == QProcess::NormalExit;
}

void ProductRunner::slot_outputAvailable()
{
    // The product's output is never shown; reading it keeps the pipe from
    // filling up and blocking the product.
    if (auto *device = qobject_cast<QIODevice *>(sender()))
        static_cast<void>(device->readAll());
}
