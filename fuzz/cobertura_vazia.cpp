// Where no fuzz driver is linked, the coverage hook of an instrumented build
// does nothing. Built without instrumentation itself.
extern "C" __attribute__((weak)) void __sanitizer_cov_trace_pc() {}
