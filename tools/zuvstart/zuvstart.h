// zuvstart: starts a program and returns at once, without waiting for it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kTamMaxLinhaComando = 999;

// argv[1..], each followed by one blank and without added quotes. false when
// the line would pass kTamMaxLinhaComando characters (linha is then empty).
bool MontarLinhaComando(int argc, char* const argv[], std::string& linha);

// The words of a command line, split at blanks and tabs; quotes are
// characters like the others (no shell, no quoting).
std::vector<std::string> SepararPalavras(std::string_view linha);

// Starts the words as a program, the first word its path (searched in PATH
// when it holds no "/"): in a session and process group of its own, with no
// controlling terminal, /dev/null as its standard streams and no other
// descriptor, default signal actions, this process's environment and folder.
// 0 with pid, or an errno value (EINVAL: no words).
int IniciarPrograma(const std::vector<std::string>& palavras, pid_t& pid);

// The whole program: "fim\n" and 1 when the program started; the failure
// message and 0 when it did not.
int ExecutarZuvStart(int argc, char* const argv[], std::FILE* saida);
