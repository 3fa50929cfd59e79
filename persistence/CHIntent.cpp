#include "persistence/CHIntent.h"
