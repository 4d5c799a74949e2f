// The test program's own trace object; the agent module has its own.
#include "QelDebug.h"

CQelDebug g_QelDebug;
