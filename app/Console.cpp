#include "app/Console.h"
