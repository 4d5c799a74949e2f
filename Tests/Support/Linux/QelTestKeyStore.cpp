/*
 * Lends a temporary registry that ends with its last shared owner.
 */
#include "QelTempRegistry.h"
#include "QelTestKey.h"

std::shared_ptr<void> QelTestKeyStore() { return std::make_shared<QelTempRegistry>(); }
