// What the kernel pieces offer the platform's other subsystems: the process
// environment as they read it internally, and a lock the thread-safety
// analysis knows.
#pragma once

#include <qel_thread_annotations.h>

#include <mutex>
#include <optional>
#include <string>

namespace QelKernel {

// The value of the variable spelt exactly so, read under the environment
// lock; nullopt when the environment has no such variable.
std::optional<std::string> ReadEnvironment(const char* name);

// A mutex, as a lock that Clang's thread-safety analysis follows. lock and
// unlock let std::unique_lock hold it.
class QEL_CAPABILITY("mutex") Mutex {
 public:
  void lock() QEL_ACQUIRE() { m_mutex.lock(); }
  void unlock() QEL_RELEASE() { m_mutex.unlock(); }
  // For code that holds the lock through an owner the analysis does not
  // follow (a lock kept by an object across calls): tells it the lock is held.
  void AssertHeld() QEL_ASSERT_CAPABILITY(this) {}

 private:
  std::mutex m_mutex;
};

// Holds a Mutex from its construction to its end.
class QEL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) QEL_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~MutexLock() QEL_RELEASE() { m_mutex.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_mutex;
};

}  // namespace QelKernel
