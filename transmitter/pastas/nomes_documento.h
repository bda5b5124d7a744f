// What a document's name must be for the system's own formats to carry it:
// the "path!size!time" entries of the folder lists, the reports that name it,
// and every name made from it on its way (report, signature, summary, the
// aside and failed-removal suffixes), each at most one name's 255 bytes.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::size_t kMaxNomeArquivo = 255;  // NAME_MAX

// The longest name made from nome (a base name): its validation report
// (a PDF's is the whole name + ".validacao.xml", its text extract the whole
// name + ".txt"), ".erro.xml", ".p7b", ".rcad.txt", each possibly moved aside
// with ".%03d", renamed with "-FALHOU_REMOVER" or written under a temporary
// name.
std::size_t MaiorNomeDerivado(std::string_view nome);

// Why nome cannot be carried, as a cause for the refusal message; null when
// it can. Refused: "!" (the lists' separator), "\" (a separator to the
// other platform's peers and tools), bytes below 0x20, and a name whose
// derived names pass kMaxNomeArquivo.
const char* DefeitoNomeDocumento(std::string_view nome);

// Whether a document so named can still be rejected: its ".erro.xml", and the
// temporary name it is written under, fit kMaxNomeArquivo. (Should a report of that name already lie in the rejected
// folder, the move aside fails and the document stays: nothing is lost.)
bool RejeicaoPossivel(std::string_view nome);
