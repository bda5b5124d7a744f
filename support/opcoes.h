// The command-line option parser of the console tools.
#pragma once

// State of one scan. The process-wide instance serves ObterOpcao(argc, ...);
// tests give their own.
struct EstadoOpcao {
  int IndiceArgumento = 1;               // next argument to read
  int Posicao = 1;                       // within the current argument
  const char* ArgumentoOpcao = nullptr;  // argument of the option just read
  int OpcaoLida = 0;                     // the option character just read
  bool AvisarErroOpcao = true;           // write bad options to standard error
};

extern EstadoOpcao EstadoOpcoes;

// The next option of argv by the letters (a letter followed by ":" takes an
// argument): the letter; '+' for an argument "+text" (ArgumentoOpcao "text");
// -1 at the first non-option, at "-" or "+" alone and after "--"; 0 for a
// letter not in the list or a missing argument, with the line
// "<argv 0>: illegal option -- x" or ": option requires an argument -- x" on
// standard error; '?' for an unlisted "?". argv[0] is never scanned.
int ObterOpcao(int argc, char* const argv[], const char* letras);
int ObterOpcao(EstadoOpcao& estado, int argc, char* const argv[], const char* letras);
