/*
 * Turns the file list of a package request into records and derives the name each file gets inside
 * the package. Entries are found by trial: the reading loop proposes an end and LerEntrada accepts
 * or refuses what lies before it.
 */
#include "standins/zuvpack/lista_pacote.h"

#include <cctype>

namespace {

bool ExtensaoValida(std::string_view e) {
  if (e.empty() || e.size() > kTamMaxExtensaoPacote) return false;
  for (unsigned char c : e) {
    if (!std::isalnum(c)) return false;
  }
  return true;
}

// "path,ext,flag" into its parts; false when it does not read so.
bool LerEntrada(std::string_view entrada, ArquivoPacote& arquivo) {
  const std::size_t v2 = entrada.rfind(',');
  if (v2 == std::string_view::npos || v2 == 0) return false;
  const std::string_view marca = entrada.substr(v2 + 1);
  if (marca != "0" && marca != "1") return false;
  const std::size_t v1 = entrada.rfind(',', v2 - 1);
  if (v1 == std::string_view::npos || v1 == 0) return false;
  const std::string_view extensao = entrada.substr(v1 + 1, v2 - v1 - 1);
  if (!ExtensaoValida(extensao)) return false;
  arquivo.caminho = std::string(entrada.substr(0, v1));
  arquivo.extensao = std::string(extensao);
  arquivo.marca = marca[0];
  return true;
}

bool TerminaCom(std::string_view nome, std::string_view fim) {
  if (nome.size() < fim.size()) return false;
  const std::string_view cauda = nome.substr(nome.size() - fim.size());
  for (std::size_t i = 0; i < fim.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(cauda[i])) !=
        std::tolower(static_cast<unsigned char>(fim[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool LerListaPacote(std::string_view lista, std::vector<ArquivoPacote>& arquivos, std::string& erro) {
  arquivos.clear();
  if (lista.empty()) {
    erro = "A lista de arquivos do pacote está vazia.";
    return false;
  }
  std::size_t inicio = 0;
  // A refused piece is extended to the next ";": for "/a;b.txt,txt,0;" the try "/a" fails and
  // "/a;b.txt,txt,0" is taken. The last entry needs its ";" too. Success means at least one
  // record, which the caller relies on when it takes the first.
  while (inicio < lista.size()) {
    std::size_t fim = lista.find(';', inicio);
    ArquivoPacote arquivo;
    while (fim != std::string_view::npos && !LerEntrada(lista.substr(inicio, fim - inicio), arquivo)) {
      fim = lista.find(';', fim + 1);
    }
    if (fim == std::string_view::npos) {
      erro = "A lista de arquivos do pacote está malformada a partir de: ";
      erro += lista.substr(inicio);
      return false;
    }
    arquivos.push_back(std::move(arquivo));
    inicio = fim + 1;
  }
  return true;
}

// With extension "pdf", "nota.PDF" stays as it is and "nota.txt" becomes "nota.txt.pdf".
std::string NomeNoPacote(const ArquivoPacote& arquivo) {
  const std::string_view base = NomeBase(arquivo.caminho);
  if (base.empty() || base == "." || base == "..") return "";
  std::string nome(base);
  const std::string fim = "." + arquivo.extensao;
  if (!TerminaCom(nome, fim)) nome += fim;
  return nome;
}
