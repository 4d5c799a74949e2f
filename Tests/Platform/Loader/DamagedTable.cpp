// A module whose exported string table is not one (wrong magic number).
#include <qel_resources.h>

namespace {
const WCHAR kText[] = {u'x', 0};
const QelStringEntry kEntries[] = {{1, 0, 1, kText}};
}  // namespace

extern "C" __attribute__((visibility("default")))
const QelStringTableHeader QelStringTable = {0x12345678u, QEL_STRING_TABLE_VERSION, 1, kEntries};
