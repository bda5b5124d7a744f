#include "platform/gravacao_duravel.h"

#include <unistd.h>

#include <cstdio>

int SincronizarArquivo(int fd) { return ::fsync(fd); }

int RenomearSubstituindo(const char* origem, const char* destino) { return std::rename(origem, destino); }
