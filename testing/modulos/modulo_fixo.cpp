// A fixture module: one function, so the library is not empty.
extern "C" __attribute__((visibility("default"))) int ModuloFixo() { return 1; }
