/*
 * Fixed answers for this platform: all three traits are false.
 */
#include "QelPlatformTraits.h"

bool QelRuntimeCallsInvalidParameterHandler() { return false; }
bool QelTextModeWritesUtf8() { return false; }
bool QelDebuggerOutputReadable() { return false; }
