// Lock rules that Clang's thread-safety analysis (-Wthread-safety) checks:
// which lock guards a member, which a function needs held, which it takes or
// gives back. Other compilers see nothing.
#pragma once

// Spelt as the foundation classes' own QelThreadAnnotations.h spells them,
// which their Windows build (without this folder) includes instead.
#if defined(__has_attribute)
#if __has_attribute(guarded_by)
#define QEL_THREAD_ANNOTATION(x) __attribute__((x))
#endif
#endif
#ifndef QEL_THREAD_ANNOTATION
#define QEL_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a "capability" the analysis tracks).
#define QEL_CAPABILITY(name) QEL_THREAD_ANNOTATION(capability(name))
// An object that holds a lock for its lifetime.
#define QEL_SCOPED_CAPABILITY QEL_THREAD_ANNOTATION(scoped_lockable)
// The member is read and written only with the lock held.
#define QEL_GUARDED_BY(lock) QEL_THREAD_ANNOTATION(guarded_by(lock))
// What the pointer points to is read and written only with the lock held.
#define QEL_PT_GUARDED_BY(lock) QEL_THREAD_ANNOTATION(pt_guarded_by(lock))
// The caller must hold the locks.
#define QEL_REQUIRES(...) QEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold the locks (the function takes them itself).
#define QEL_EXCLUDES(...) QEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes the locks and returns with them held.
#define QEL_ACQUIRE(...) QEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives back locks the caller held.
#define QEL_RELEASE(...) QEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function tries to take the lock; it holds it when it returns the value given.
#define QEL_TRY_ACQUIRE(...) QEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function checks at run time that the lock is held; after it, the analysis takes it as held.
#define QEL_ASSERT_CAPABILITY(lock) QEL_THREAD_ANNOTATION(assert_capability(lock))
// The function returns a reference to the lock.
#define QEL_RETURN_CAPABILITY(lock) QEL_THREAD_ANNOTATION(lock_returned(lock))
// The function is left out of the analysis: its locking is beyond what the analysis can follow.
#define QEL_NO_THREAD_SAFETY_ANALYSIS QEL_THREAD_ANNOTATION(no_thread_safety_analysis)
