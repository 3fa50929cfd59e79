#include "db/CDBStatement.h"
