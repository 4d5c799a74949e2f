// Lock rules that the compiler can check: Clang's thread-safety analysis
// (-Wthread-safety) reads these marks; compilers without it see nothing.
// Both builds of the foundation classes, against Platform/ and against the
// Windows headers, include this one header.
#pragma once

#if defined(__has_attribute)
#if __has_attribute(guarded_by)
#define QEL_THREAD_ANNOTATION(x) __attribute__((x))
#endif
#endif
#ifndef QEL_THREAD_ANNOTATION
#define QEL_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define QEL_CAPABILITY(name) QEL_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime.
#define QEL_SCOPED_CAPABILITY QEL_THREAD_ANNOTATION(scoped_lockable)
// A member that is read and written only with the lock held.
#define QEL_GUARDED_BY(lock) QEL_THREAD_ANNOTATION(guarded_by(lock))
// A function that must be called with the lock held, or without it.
#define QEL_REQUIRES(...) QEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QEL_EXCLUDES(...) QEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes, or leaves, the lock.
#define QEL_ACQUIRE(...) QEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QEL_RELEASE(...) QEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function whose locking the analysis cannot follow.
#define QEL_NO_THREAD_SAFETY_ANALYSIS QEL_THREAD_ANNOTATION(no_thread_safety_analysis)
