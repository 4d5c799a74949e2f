// What the kernel pieces offer the platform's other subsystems: the process
// environment as they read it internally, a lock the thread-safety analysis
// knows, and watches that waits on an event ask.
#pragma once

#include <qel_thread_annotations.h>
#include <windows.h>

#include <memory>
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

// Something that may have happened with nobody to tell of it, such as a
// change that another process committed to the registry: the waits on an
// event ask each watch attached to it, and signal the event once one has.
class EventWatch {
 public:
  virtual ~EventWatch() = default;
  // Whether what is watched for may have happened by now. Called with no lock
  // of the kernel's held, on the waiting thread; it must not wait on an event.
  virtual bool Happened() = 0;
};

// Attaches watch to the event until the watch signals it; false (nothing
// attached) when event is no event handle.
bool AttachEventWatch(HANDLE event, std::shared_ptr<EventWatch> watch);
// Signals the event and detaches watch, when watch is still attached to it:
// each watch signals its event at most once.
void FireEventWatch(HANDLE event, const EventWatch& watch);

}  // namespace QelKernel
