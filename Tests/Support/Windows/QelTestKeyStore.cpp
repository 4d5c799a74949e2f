/*
 * Returns an empty pointer, so releasing it does nothing.
 */
#include "QelTestKey.h"

std::shared_ptr<void> QelTestKeyStore() { return nullptr; }
