#include "app/CAescipher.h"
