// Marks the support library's exported C entries. Shared libraries build with
// -fvisibility=hidden, so only these are visible outside them.
#pragma once

#define ZUV_EXPORTAR extern "C" __attribute__((visibility("default")))
