// The module's entry points and its two static objects. They are defined in
// this one unit and in this order: the trace object is built before the agent
// (whose constructor configures it) and destroyed after it (whose destructor
// still traces).
#include <windows.h>

#include "QelAdapterAgent.h"
#include "QelDebug.h"

CQelDebug g_QelDebug;
CQelAdapterAgent g_QelAdapterAgent;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) { return TRUE; }

extern "C" CQelAdapterAgentIntf* GetAdapterAgent() {
  return g_QelAdapterAgent.Initialize() ? &g_QelAdapterAgent : nullptr;
}

extern "C" DWORD GetCodePage(int utf8) { return utf8 != 0 ? CP_UTF8 : GetACP(); }
