// The module's trace object. Every module that carries the foundation classes
// defines its own; the agent's static objects trace through this one.
#include "QelDebug.h"

CQelDebug g_QelDebug;
