// A module without string resources.
extern "C" __attribute__((visibility("default"))) int QelNoStrings() { return 0; }
