/*
 * Points QEL_REGISTRY at a store in a fresh temporary directory for the object's lifetime, then
 * restores the earlier value. Nested objects must end in reverse order, since each restores what
 * it found.
 */
#include "QelTempRegistry.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "qel_registry.h"

QelTempRegistry::QelTempRegistry() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qel-registry-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory for the registry");
  m_strDirectory = pattern;
  m_strPath = m_strDirectory + "/registry.db";
  if (const char* previous = std::getenv("QEL_REGISTRY")) {
    m_bHadPrevious = true;
    m_strPrevious = previous;
  }
  setenv("QEL_REGISTRY", m_strPath.c_str(), 1);
  QelRegistryReset();
}

QelTempRegistry::~QelTempRegistry() {
  // The reset comes first, before the variable changes and the directory is deleted.
  QelRegistryReset();
  if (m_bHadPrevious) {
    setenv("QEL_REGISTRY", m_strPrevious.c_str(), 1);
  } else {
    unsetenv("QEL_REGISTRY");
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_strDirectory, ignored);
}
