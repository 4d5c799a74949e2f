// Critical sections: a recursive pthread mutex kept in the section's own
// storage, with the spin count that a contended enter tries first.
#include <windows.h>

#include <pthread.h>

#include <new>

namespace {

struct Section {
  pthread_mutex_t mutex;
  DWORD spinCount;
};

static_assert(sizeof(Section) <= sizeof(CRITICAL_SECTION::Opaque), "the mutex must fit the section");
static_assert(alignof(Section) <= alignof(CRITICAL_SECTION), "the section must align the mutex");

Section* SectionOf(LPCRITICAL_SECTION lpCriticalSection) {
  return std::launder(reinterpret_cast<Section*>(lpCriticalSection->Opaque));
}

pthread_mutex_t* MutexOf(LPCRITICAL_SECTION lpCriticalSection) { return &SectionOf(lpCriticalSection)->mutex; }

// Tells the processor that this is a wait loop.
void RelaxWhileSpinning() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Windows lets the owning thread enter again; every enter needs its leave.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  auto* section = new (lpCriticalSection->Opaque) Section{};
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  section->spinCount = dwSpinCount;
  return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  InitializeCriticalSectionAndSpinCount(lpCriticalSection, 0);
}

// A section held for a short while is taken sooner by trying again than by
// sleeping until its owner wakes the waiter.
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  Section* section = SectionOf(lpCriticalSection);
  for (DWORD tries = section->spinCount; tries != 0; --tries) {
    if (pthread_mutex_trylock(&section->mutex) == 0) {
      return;
    }
    RelaxWhileSpinning();
  }
  pthread_mutex_lock(&section->mutex);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  return pthread_mutex_trylock(MutexOf(lpCriticalSection)) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { pthread_mutex_unlock(MutexOf(lpCriticalSection)); }

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { pthread_mutex_destroy(MutexOf(lpCriticalSection)); }
