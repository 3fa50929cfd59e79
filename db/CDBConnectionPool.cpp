#include "db/CDBConnectionPool.h"
