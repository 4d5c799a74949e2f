/*
 * Gives fixed answers for the Linux layer: all three abilities are present.
 */
#include "QelPlatformTraits.h"

bool QelRuntimeCallsInvalidParameterHandler() { return true; }
bool QelTextModeWritesUtf8() { return true; }
bool QelDebuggerOutputReadable() { return true; }
