// The two primitives every move and removal of a document, package or
// companion file goes through. A move never replaces a file silently: a taken
// target is first moved aside to "<target>.000" .. "<target>.099".
#pragma once

#include <string>
#include <string_view>

inline constexpr int kMaxNomesDuplicados = 100;  // ".000" .. ".099"
inline constexpr int kTentativasRemover = 100;
inline constexpr int kEsperaTentativaRemoverMs = 5;

// Moves origem to destino: 0 moved, -1 failed. nome and pasta only name the
// file and its folder in the history lines. When destino is taken, the file
// there is moved aside to the first free destino + ".%03d" (history line
// "ALTEREI NOME DE ARQUIVO DUPLICADO ...") and the move is repeated. With
// substituir 1 a taken destino whose content equals origem's is removed
// instead; one with other content is moved aside as with 0, so no document is
// lost. With all 100 numbers taken the source stays where it is, the history
// says "MUITOS ARQUIVOS ..." and the result is -1. Access errors run the
// holder lookup (E#C7916). uf and tipo start the trace lines.
int RenomearArquivo(std::string_view uf, std::string_view tipo, const std::string& origem,
                    const std::string& destino, std::string_view nome, std::string_view pasta,
                    int substituir);

// Removes caminho: 0 removed (or no longer there), -1 failed, or the result
// of renaming it to caminho + "-FALHOU_REMOVER" when it cannot be removed for
// another reason than permission. Tries 100 times, 5 ms apart (Dormir).
int RemoverArquivo(std::string_view uf, std::string_view tipo, const std::string& caminho);

// True when a and b are two regular files (not one file under two names)
// holding the same bytes.
bool MesmoConteudoArquivos(const std::string& a, const std::string& b);

// Replaces unlink(2) for RemoverArquivo; nullptr restores it. For tests.
using ChamadaRemover = int (*)(const char* caminho);
void DefinirChamadaRemover(ChamadaRemover chamada);
