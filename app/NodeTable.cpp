#include "app/NodeTable.h"
