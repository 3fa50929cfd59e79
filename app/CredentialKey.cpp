#include "app/CredentialKey.h"
