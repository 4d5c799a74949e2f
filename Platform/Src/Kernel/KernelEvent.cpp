// Events, manual- and auto-reset, and the waits on them, which also ask the
// watches attached to an event whether what they watch for has happened.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <new>
#include <optional>
#include <vector>

#include "Kernel.h"
#include "KernelHandles.h"

namespace QelKernel {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait that blocks asks its event's watches again.
constexpr std::chrono::milliseconds kWatchPollInterval{5};

class Event final : public KernelObject {
 public:
  Event(bool manualReset, bool signalled) : m_bManualReset(manualReset), m_bSignalled(signalled) {}

  void Set() {
    {
      MutexLock lock(m_mutex);
      m_bSignalled = true;
    }
    m_changed.notify_all();
  }

  void Reset() {
    MutexLock lock(m_mutex);
    m_bSignalled = false;
  }

  void Attach(std::shared_ptr<EventWatch> watch) {
    MutexLock lock(m_mutex);
    m_watches.push_back(std::move(watch));
  }

  void Fire(const EventWatch& watch) {
    {
      MutexLock lock(m_mutex);
      const auto found =
          std::find_if(m_watches.begin(), m_watches.end(),
                       [&](const std::shared_ptr<EventWatch>& attached) { return attached.get() == &watch; });
      if (found == m_watches.end()) return;
      m_watches.erase(found);
      m_bSignalled = true;
    }
    m_changed.notify_all();
  }

  // WAIT_OBJECT_0 once signalled (an auto-reset event then resets), or
  // WAIT_TIMEOUT after milliseconds; INFINITE waits for ever.
  DWORD Wait(DWORD milliseconds) QEL_EXCLUDES(m_mutex) {
    const bool forever = milliseconds == INFINITE;
    Clock::time_point deadline;
    if (milliseconds != 0 && !forever) deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      bool watched = false;
      if (TakeSignal(watched)) return WAIT_OBJECT_0;
      if (watched && AskWatches() && TakeSignal(watched)) return WAIT_OBJECT_0;
      if (milliseconds == 0) return WAIT_TIMEOUT;
      const Clock::time_point now = Clock::now();
      if (!forever && now >= deadline) return WAIT_TIMEOUT;
      if (watched) {
        Block(forever ? now + kWatchPollInterval : std::min(deadline, now + kWatchPollInterval));
      } else {
        Block(forever ? std::nullopt : std::optional(deadline));
      }
    }
  }

 private:
  // Takes the signal (an auto-reset event resets); watched tells whether
  // watches are attached.
  bool TakeSignal(bool& watched) QEL_EXCLUDES(m_mutex) {
    MutexLock lock(m_mutex);
    watched = !m_watches.empty();
    if (!m_bSignalled) return false;
    if (!m_bManualReset) m_bSignalled = false;
    return true;
  }

  // Returns once the event is signalled, or at until (never without it).
  void Block(std::optional<Clock::time_point> until) QEL_EXCLUDES(m_mutex) {
    std::unique_lock<Mutex> lock(m_mutex);
    const auto signalled = [this] {
      m_mutex.AssertHeld();  // by lock, whenever the condition variable asks
      return m_bSignalled;
    };
    if (until) {
      m_changed.wait_until(lock, *until, signalled);
    } else {
      m_changed.wait(lock, signalled);
    }
  }

  // Asks each watch without the lock (a watch takes locks of its own) and
  // lets each that has happened signal: true when one did.
  bool AskWatches() QEL_EXCLUDES(m_mutex) {
    thread_local std::vector<std::shared_ptr<EventWatch>> asked;  // kept, so that a wait allocates nothing
    {
      MutexLock lock(m_mutex);
      asked.assign(m_watches.begin(), m_watches.end());
    }
    bool happened = false;
    for (const std::shared_ptr<EventWatch>& watch : asked) {
      if (watch->Happened()) {
        Fire(*watch);
        happened = true;
      }
    }
    asked.clear();
    return happened;
  }

  const bool m_bManualReset;
  Mutex m_mutex;
  std::condition_variable_any m_changed;
  bool m_bSignalled QEL_GUARDED_BY(m_mutex);
  std::vector<std::shared_ptr<EventWatch>> m_watches QEL_GUARDED_BY(m_mutex);
};

}  // namespace

bool AttachEventWatch(HANDLE event, std::shared_ptr<EventWatch> watch) {
  const std::shared_ptr<Event> found = FindObject<Event>(event);
  if (!found) return false;
  try {
    found->Attach(std::move(watch));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void FireEventWatch(HANDLE event, const EventWatch& watch) {
  if (const std::shared_ptr<Event> found = FindObject<Event>(event)) found->Fire(watch);
}

}  // namespace QelKernel

namespace {

// The event of handle; null, with ERROR_INVALID_HANDLE, when it names none.
std::shared_ptr<QelKernel::Event> EventOf(HANDLE handle) {
  std::shared_ptr<QelKernel::Event> event = QelKernel::FindObject<QelKernel::Event>(handle);
  if (!event) SetLastError(ERROR_INVALID_HANDLE);
  return event;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  (void)lpEventAttributes;  // nothing here has security descriptors, nor child processes to inherit a handle
  if (lpName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  HANDLE handle = nullptr;
  try {
    handle = QelKernel::AddHandle(std::make_shared<QelKernel::Event>(bManualReset != FALSE, bInitialState != FALSE));
  } catch (const std::bad_alloc&) {
  }
  if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

BOOL SetEvent(HANDLE hEvent) {
  const std::shared_ptr<QelKernel::Event> event = EventOf(hEvent);
  if (event) event->Set();
  return event ? TRUE : FALSE;
}

BOOL ResetEvent(HANDLE hEvent) {
  const std::shared_ptr<QelKernel::Event> event = EventOf(hEvent);
  if (event) event->Reset();
  return event ? TRUE : FALSE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  const std::shared_ptr<QelKernel::Event> event = EventOf(hHandle);
  return event ? event->Wait(dwMilliseconds) : WAIT_FAILED;
}
