// A small module for the loader's tests. It counts its entry-point calls into
// counters that the test process names by address in QEL_TEST_MODULE_COUNTERS,
// so the counts survive the module's unloading.
#include <windows.h>

#include <atomic>
#include <cstdlib>

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long>* Counters() {
  const char* text = std::getenv("QEL_TEST_MODULE_COUNTERS");
  return text ? reinterpret_cast<std::atomic<long>*>(std::strtoull(text, nullptr, 16)) : nullptr;
}

int g_nStaticValue = 0;
struct StaticObject {
  StaticObject() { g_nStaticValue = 42; }
} g_staticObject;

}  // namespace

TEST_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (auto* counters = Counters(); counters && reason <= DLL_PROCESS_ATTACH) ++counters[reason];
  return TRUE;
}

// 42 once the module's static objects are built.
TEST_EXPORT int QelTestStaticValue() { return g_nStaticValue; }

TEST_EXPORT int QelTestAdd(int a, int b) { return a + b; }
