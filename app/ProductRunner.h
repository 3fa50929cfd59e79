#pragma once

#include <QDir>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class Console;

// Starts the product through its batch file, which lies in the folder given,
// and waits for it: the run does this once when the current version has no
// database yet. The product's output is read and dropped; an interrupt ends
// the product's process. What goes wrong is said on the console.
class ProductRunner : public QObject
{
    Q_OBJECT
public:
    // How long the product is given to make its database after login, and
    // to end after shutdownengine.
    struct Waits
    {
        int afterLoginMs = 5000;
        int afterShutdownMs = 3000;
    };

    explicit ProductRunner(Console &console);
    // environment: what the product is started with.
    ProductRunner(Console &console, Waits waits,
                  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

    // The product's batch file.
    static inline const QString kBatchName = QStringLiteral("zorva.bat");

    // "<batch file> login", then the wait for the product to make its
    // database; false (with the line saying why) when it did not run.
    bool login(const QDir &productDir);
    // "<batch file> shutdownengine", then the wait for the product to end;
    // false (with the line saying why) when it did not run.
    bool shutdownEngine(const QDir &productDir);

    // Runs the product's program in directory to its end; true when it
    // started and exited normally (whatever its exit code).
    bool runProcess(QString program, QStringList arguments, QDir directory);

    // Whether an interrupt ended the product's process.
    bool interrupted() const { return m_interrupted; }

    // The product makes its workspace as ZORVA in its temporary directory:
    // from now on it is started with TEMP and TMP naming folder. Empty: with
    // the tool's own environment.
    void setTemporaryDirectory(const QString &folder) { m_temporaryDirectory = folder; }

public slots:
    void slot_outputAvailable();

private:
    Console &m_console;
    Waits m_waits;
    QProcessEnvironment m_environment;
    bool m_interrupted = false;
    QString m_temporaryDirectory;
};
