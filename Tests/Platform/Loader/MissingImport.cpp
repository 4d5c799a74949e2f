// A module that imports a function no loaded module defines.
extern "C" int QelNoSuchImport();

extern "C" __attribute__((visibility("default"))) int QelCallsMissingImport() { return QelNoSuchImport(); }
