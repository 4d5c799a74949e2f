// A fresh registry store for one test: while the object lives, QEL_REGISTRY
// names a new file in a temporary directory and the platform uses it. On
// Windows, which has one registry, the tests holding one take turns instead,
// and the suite's keys (HKEY_LOCAL_MACHINE\SOFTWARE\TAVEK) start and end empty.
#pragma once

#include <string>

class QelTempRegistry {
 public:
  QelTempRegistry();   // the file is created by the first registry call
  ~QelTempRegistry();  // closes the store, restores QEL_REGISTRY, removes the directory
  QelTempRegistry(const QelTempRegistry&) = delete;
  QelTempRegistry& operator=(const QelTempRegistry&) = delete;

  const std::string& Path() const { return m_strPath; }
  const std::string& Directory() const { return m_strDirectory; }

 private:
  std::string m_strDirectory;
  std::string m_strPath;
  std::string m_strPrevious;
  bool m_bHadPrevious = false;
};
