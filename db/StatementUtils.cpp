#include "db/StatementUtils.h"
