// The error flags that workers raise and the main loop reads once a second:
// set by the certificate base, the TLS layer, the validation and the send,
// each a 32-bit atomic (0 clear). zuvlocal reads the same flags.
#pragma once

#include <atomic>

extern std::atomic<int> FalhaBaseCertificados;
extern std::atomic<int> FalhaTLS;
extern std::atomic<int> FalhaValidacao;
extern std::atomic<int> FalhaTransmissao;
