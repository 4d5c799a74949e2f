// The test program's own trace object: every module has one, Lanvane.DLL its own.
#include "QelDebug.h"

CQelDebug g_QelDebug;
