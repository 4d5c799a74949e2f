// Whether a test program runs under Wine. Tests of Win32 behaviour skip the few
// cases in which Wine's answer differs from the Windows one that they check.
#pragma once

bool QelUnderWine();
