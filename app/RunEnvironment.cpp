#include "app/RunEnvironment.h"

#include "platform/Platform.h"

#include <QCoreApplication>

RunEnvironment RunEnvironment::ofThisProcess()
{
    RunEnvironment environment;
    environment.toolFolder = QCoreApplication::applicationDirPath();
    environment.accountName = platformAccountName();
    environment.environment = QProcessEnvironment::systemEnvironment();
    return environment;
}
