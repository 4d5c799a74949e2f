// Linux-only calls of the registry store, for the tool, fixtures and tests.
#pragma once

#include <string>

#include "windef.h"

// Closes the store and forgets every open key handle (they then answer
// ERROR_INVALID_HANDLE). The next registry call opens the store afresh from
// QEL_REGISTRY, or the per-user default when it is unset.
QEL_PLATFORM_API void QelRegistryReset();

// With true, the store is opened for reading only from the next call on
// (until called with false): nothing is created, upgraded or cleaned up in
// it, and every write answers ERROR_ACCESS_DENIED. Closes the open store.
QEL_PLATFORM_API void QelRegistrySetReadOnly(bool readOnly);

// The file that registry calls use, as QEL_REGISTRY or the default names it.
QEL_PLATFORM_API std::string QelRegistryPath();

// The per-user store, whatever QEL_REGISTRY says; its folder is made, with
// owner-only rights, when it is missing.
QEL_PLATFORM_API std::string QelRegistryDefaultPath();

// Makes every registry call of the process, until QelRegistryEndBatch, part
// of one write transaction of the store, which QelRegistryEndBatch commits
// (or, with commit false, undoes): many changes then land all at once or not
// at all. A call that fails within the batch is undone alone. The batch holds
// the store's write lock throughout; calls from other threads join it.
QEL_PLATFORM_API LSTATUS QelRegistryBeginBatch();
QEL_PLATFORM_API LSTATUS QelRegistryEndBatch(bool commit);

// Milliseconds that the last registry call of this thread waited for another
// connection's lock (QEL_REGISTRY_BUSY_TIMEOUT bounds the whole wait of a call).
QEL_PLATFORM_API unsigned long long QelRegistryLastBusyWait();

// Why the store could not be opened, as a sentence; empty after a good open.
QEL_PLATFORM_API std::string QelRegistryLastError();

// ERROR_SUCCESS when a write would go through now: the store opens, is not
// read-only, and its write lock can be had (waited for as any call does).
// Writes nothing: the lock is taken and given back.
QEL_PLATFORM_API LSTATUS QelRegistryCheckWritable();

// Test call: takes bootId (nullptr: the machine's own) as the current boot
// and reopens the store, so volatile keys of any other boot vanish.
QEL_PLATFORM_API void QelRegistrySetBootIdForTesting(const char* bootId);

// Test call: with false, every registry call reads the store itself instead
// of what the process's cache kept, until it is called with true.
QEL_PLATFORM_API void QelRegistrySetCachingForTesting(bool enabled);

// Test call: the bytes that the process's cache holds now (0 with no store open).
QEL_PLATFORM_API unsigned long long QelRegistryCacheBytesForTesting();
