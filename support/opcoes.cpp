/*
 * Scans a command line one option per call, in the manner of getopt. Between calls the place is
 * kept in an EstadoOpcao: IndiceArgumento picks the argument and Posicao the character in it, so
 * grouped letters come out one call at a time. Position 1 means a new argument, and only there are
 * the end of the scan and "+text" looked for. The same argv must therefore be passed until the
 * scan ends.
 */
#include "support/opcoes.h"

#include <cstdio>
#include <cstring>

EstadoOpcao EstadoOpcoes;

namespace {

void AvisarOpcao(const EstadoOpcao& estado, const char* programa, const char* texto, int letra) {
  if (!estado.AvisarErroOpcao) return;
  std::fprintf(stderr, "%s%s%c\n", programa != nullptr ? programa : "", texto, letra);
}

// Moves to the next character of the current argument, or to the next argument.
void Avancar(EstadoOpcao& estado, const char* argumento) {
  // In "-ab", after "a" the position goes to 2 and the argument stays; after "b" it meets the
  // terminator and the next argument starts at 1.
  if (argumento[estado.Posicao] != '\0' && argumento[++estado.Posicao] != '\0') return;
  ++estado.IndiceArgumento;
  estado.Posicao = 1;
}

}  // namespace

int ObterOpcao(int argc, char* const argv[], const char* letras) {
  return ObterOpcao(EstadoOpcoes, argc, argv, letras);
}

int ObterOpcao(EstadoOpcao& estado, int argc, char* const argv[], const char* letras) {
  if (estado.IndiceArgumento < 1) estado.IndiceArgumento = 1;
  if (estado.Posicao < 1) estado.Posicao = 1;
  if (estado.Posicao == 1) {
    if (estado.IndiceArgumento >= argc) return -1;
    const char* argumento = argv[estado.IndiceArgumento];
    if (argumento == nullptr || (argumento[0] != '-' && argumento[0] != '+') || argumento[1] == '\0') {
      return -1;
    }
    if (std::strcmp(argumento, "--") == 0) {
      ++estado.IndiceArgumento;
      return -1;
    }
    if (argumento[0] == '+') {
      estado.OpcaoLida = '+';
      estado.ArgumentoOpcao = argumento + 1;
      ++estado.IndiceArgumento;
      return '+';
    }
  }
  const char* argumento = argv[estado.IndiceArgumento];
  // Through unsigned char, so a byte above 127 does not turn negative and pass for the -1 that
  // ends the scan.
  const int letra = static_cast<unsigned char>(argumento[estado.Posicao]);
  estado.OpcaoLida = letra;
  // ":" is only a mark inside letras, so it is refused as an option.
  const char* achada = letra != ':' && letras != nullptr ? std::strchr(letras, letra) : nullptr;
  if (achada == nullptr) {
    AvisarOpcao(estado, argv[0], ": illegal option -- ", letra);
    Avancar(estado, argumento);
    return letra == '?' ? '?' : 0;
  }
  if (achada[1] != ':') {
    estado.ArgumentoOpcao = nullptr;
    Avancar(estado, argumento);
    return letra;
  }
  // "-ofile" gives "file" from the same argument; "-o file" takes the next one whole, even when it
  // begins with "-".
  if (argumento[estado.Posicao + 1] != '\0') {
    estado.ArgumentoOpcao = argumento + estado.Posicao + 1;
    ++estado.IndiceArgumento;
  } else if (estado.IndiceArgumento + 1 < argc) {
    estado.ArgumentoOpcao = argv[estado.IndiceArgumento + 1];
    estado.IndiceArgumento += 2;
  } else {
    estado.ArgumentoOpcao = nullptr;
    AvisarOpcao(estado, argv[0], ": option requires an argument -- ", letra);
    ++estado.IndiceArgumento;
    estado.Posicao = 1;
    return 0;
  }
  estado.Posicao = 1;
  return letra;
}
