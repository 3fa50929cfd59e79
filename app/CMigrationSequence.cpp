#include "app/CMigrationSequence.h"

#include <cstdlib>

CMigrationSequence::CMigrationSequence() = default;
CMigrationSequence::~CMigrationSequence() = default;

void CMigrationSequence::slot_start()
{
    std::exit(0);
}

void CMigrationSequence::slot_outputAvailable()
{
}
