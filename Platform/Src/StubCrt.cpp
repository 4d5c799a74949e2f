// Placeholders until the real implementation lands: each one says so,
// so that a call that reaches it is seen at once. Delete what you replace.
#include <windows.h>
#include <cfgmgr32.h>

#include "StubSupport.h"

FILE* _wfsopen(const WCHAR* filename, const WCHAR* mode, int shflag) {
  QelStubReached("_wfsopen");
}

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) {
  QelStubReached("_wfopen");
}

int _fileno(FILE* stream) {
  QelStubReached("_fileno");
}

long _filelength(int fd) {
  QelStubReached("_filelength");
}

long long _filelengthi64(int fd) {
  QelStubReached("_filelengthi64");
}
