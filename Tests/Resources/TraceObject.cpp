// The test program's own trace object, as every module has one.
#include "QelDebug.h"

CQelDebug g_QelDebug;
