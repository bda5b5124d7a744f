// Inside the INI module: the line scanner and the two ways of matching, shared
// by the readers and the writer.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace zuv::ini {

enum class Regras { Estrita, Perfil };

// One line of the file. inteira is the whole line without its LF (and the CR
// before it), as a copy keeps it; casada is what is matched: its first
// kTamLinhaIni characters, up to a zero byte.
struct Linha {
  std::string_view inteira;
  std::string_view casada;
};

// Walks the lines of a text; a final LF opens no empty line.
class LeitorLinhas {
 public:
  explicit LeitorLinhas(std::string_view texto) : resto_(texto) {}
  bool Proxima(Linha& linha);

 private:
  std::string_view resto_;
};

// Any section header.
bool EhCabecalho(Regras regras, std::string_view casada);
// The header of secao.
bool EhCabecalhoDe(Regras regras, std::string_view casada, std::string_view secao);
// The value when the line is a key line of chave.
std::optional<std::string_view> ValorDaChave(Regras regras, std::string_view casada, std::string_view chave);
// A line a section's deletion keeps.
bool EhComentario(Regras regras, std::string_view casada);

// The value of the first key line of chave in the first header of secao.
std::optional<std::string_view> ProcurarValor(Regras regras, std::string_view texto, std::string_view secao,
                                              std::string_view chave);

// Reads a regular file whole through one close-on-exec descriptor (a FIFO or
// folder is refused without blocking): 0 or an errno value; estado (if given)
// receives its fstat.
int LerArquivoInteiro(const std::string& arquivo, std::string& texto, struct stat* estado);

// Keys whose values traces never show.
bool ChaveSecreta(std::string_view chave);

// The text of the file after the change (chave none: delete the section;
// valor none: delete the key) into novo: 1, or 0 when nothing changes.
int AplicarAlteracao(Regras regras, std::string_view texto, std::string_view secao,
                     std::optional<std::string_view> chave, std::optional<std::string_view> valor,
                     std::string& novo);

// The writers' rewrite: 1 when the file was changed, else 0 (E#C0800..E#C0804).
int GravarPerfil(Regras regras, std::string_view secao, std::optional<std::string_view> chave,
                 std::optional<std::string_view> valor, const std::string& arquivo);

}  // namespace zuv::ini
