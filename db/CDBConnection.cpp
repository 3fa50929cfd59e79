#include "db/CDBConnection.h"
