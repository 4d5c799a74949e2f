// Bounded copy and append: checked wrappers of wcscpy_s and wcscat_s that keep
// a bad call from ending the process and report it to the trace log.
#include "QelSecure.h"

#include <atomic>
#include <cerrno>

namespace {

const WCHAR kSourceName[] = TEXT("..\\..\\Common\\Src\\QelSecure");

// The handler this unit has put into the C runtime, null until the first call.
std::atomic<_invalid_parameter_handler> g_installedHandler{nullptr};

// Two threads making their first call at once may both install; that is harmless.
void InstallInvalidParameterHandler() {
  if (g_installedHandler.load() == QelSecureInvalidParameterHandler) {
    return;
  }
  g_QelDebug.Error(kSourceName, __LINE__,
                   TEXT("Setting invalid parameter handler to: QelSecureInvalidParameterHandler"));
  g_installedHandler.store(QelSecureInvalidParameterHandler);
  _set_invalid_parameter_handler(QelSecureInvalidParameterHandler);
}

// A failed append is reported with the copy's texts too.
void ReportResult(const WCHAR* file, int line, const WCHAR* destination, int result) {
  if (result == EINVAL && destination == nullptr) {
    g_QelDebug.Error(kSourceName, __LINE__, TEXT("QelSafeCopy ERROR: NULL == strDestination"));
  } else if (result == EINVAL) {
    g_QelDebug.Error(file, line, TEXT("QelSafeCopy ERROR: NULL == strSource"));
  } else if (result == ERANGE) {
    g_QelDebug.Error(file, line, TEXT("QelSafeCopy ERROR: strDestination size 0, or too small"));
  }
}

}  // namespace

void QelSecureInvalidParameterHandler(const WCHAR* expression, const WCHAR* function, const WCHAR* file,
                                      unsigned int line, uintptr_t reserved) {
  g_QelDebug.Print(TEXT("QelSecureInvalidParameterHandler : ERROR"));
}

int QelSafeCopy(const WCHAR* file, int line, WCHAR* destination, unsigned long long capacity, const WCHAR* source) {
  InstallInvalidParameterHandler();
  const int result = wcscpy_s(destination, capacity, source);
  ReportResult(file, line, destination, result);
  return result;
}

int QelSafeCat(const WCHAR* file, int line, WCHAR* destination, unsigned long long capacity, const WCHAR* source) {
  InstallInvalidParameterHandler();
  const int result = wcscat_s(destination, capacity, source);
  ReportResult(file, line, destination, result);
  return result;
}
