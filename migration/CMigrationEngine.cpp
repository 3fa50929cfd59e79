/*
 * Sets up the engine around a borrowed pool and output, which must outlive its use.
 */
#include "migration/CMigrationEngine.h"

#include "migration/LinkIndex.h"

CMigrationEngine::CMigrationEngine(CDBConnectionPool &pool, MigrationOutput &output, CredentialPolicy credentials)
    : m_pool(pool)
    , m_output(output)
    , m_credentials(std::move(credentials))
{
}

// Defaulted here because deleting m_linkIndex needs LinkIndex complete; the header only declares
// it.
CMigrationEngine::~CMigrationEngine() = default;
