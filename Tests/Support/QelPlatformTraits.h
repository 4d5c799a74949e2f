// What the tests may expect of the runtime beneath them where the Linux
// platform layer and the Windows build (mingw-w64 over msvcrt.dll) differ by
// design, not by fault.
#pragma once

// wcscpy_s and the other checked calls report to the handler installed with
// _set_invalid_parameter_handler. mingw-w64 keeps that handler itself, and
// msvcrt.dll's own checked calls never see it.
bool QelRuntimeCallsInvalidParameterHandler();

// A text-mode stream writes wide text as UTF-8. The Windows runtime writes it
// in the C locale's narrow set: U+0000 to U+00FF as one byte each, and the
// text ends at the first character beyond.
bool QelTextModeWritesUtf8();

// OutputDebugStringW can be read back: the Linux layer writes it to the file
// named by QEL_DEBUG_OUTPUT; Windows hands it to a debugger.
bool QelDebuggerOutputReadable();
