// The trace object of the test program, as every module has its own.
#include "QelDebug.h"

CQelDebug g_QelDebug;
