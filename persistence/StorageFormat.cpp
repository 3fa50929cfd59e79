#include "persistence/StorageFormat.h"
