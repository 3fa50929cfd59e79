#include "app/CMigrationSequence.h"
