#include <QCoreApplication>
#include <QTimer>

#include "app/CMigrationSequence.h"

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    CMigrationSequence sequence;
    QTimer::singleShot(0, &sequence, &CMigrationSequence::slot_start);
    // slot_start ends the process itself; the loop does not return in practice.
    application.exec();
    return 0;
}
