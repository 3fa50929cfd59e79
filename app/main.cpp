#include <QCoreApplication>
#include <QTimer>

#include "app/CMigrationSequence.h"

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    CMigrationSequence sequence;
    QTimer::singleShot(0, &sequence, &CMigrationSequence::slot_start);
    return application.exec() == 0 ? 0 : 0;
}
