/*
 * Defines the process's four failure flags, each starting clear at zero.
 */
#include "support/falhas_processo.h"

std::atomic<int> FalhaBaseCertificados{0};
std::atomic<int> FalhaTLS{0};
std::atomic<int> FalhaValidacao{0};
std::atomic<int> FalhaTransmissao{0};
