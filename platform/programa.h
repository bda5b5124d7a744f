// Where the running program lives. The program folder is the base of the
// configuration file, the stop files and the programs started beside it.
#pragma once

#include <string>
#include <string_view>

// The /proc that the kernel mounts; tests point the lookup at a fake tree.
inline constexpr std::string_view kRaizProc = "/proc";

// Full path of the running program: readlink of <raiz_proc>/self/exe, never
// case-changed. Returns 0 or an errno value; caminho is empty on failure.
int CaminhoPrograma(std::string& caminho, std::string_view raiz_proc = kRaizProc);

// The folder of a program path, kept with its trailing "/"; empty when the path
// holds no "/". Only "/" splits: a kernel path may hold "\" in a name.
std::string PastaPrograma(std::string_view caminho_programa);
