// In-memory lists of what lies in the service's four watched folders, per
// folder family and per document of an authority (the InfoDocVorn index):
// documents to pack, rejected documents, packages to send, receipts. A list
// is rebuilt from one listing of its folder on demand and walked in name
// order (the bytes of the full path).
//
// Each family has one std::mutex, held while one of its lists is rebuilt or
// walked; families are independent. No list lock is taken under another, and
// GravarErroXML (called under the to-transmit lock) takes none.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kMaxListas = 1000;  // one per InfoDocVorn index
inline constexpr std::size_t kTamCaminhoLista = 1000;  // full paths, zero byte included

struct ItemLista {
  std::int64_t tamanho = 0;    // bytes
  std::int64_t modificacao = 0;  // last write, seconds since 1970
};
// Full path (folder, "/", name) to its item, in byte order of the path.
using ListaArquivos = std::map<std::string, ItemLista>;

enum class FamiliaLista { Encriptados, Rejeitados, Comprovantes, Transmitir };

// Waits for a family's mutex: 1 when taken (the caller unlocks), 0 when the
// wait failed (E#C5612 logged at level 0).
int BloquearFila(std::mutex& trava);

// Rebuilds list indice of the family that pasta selects (from the
// configuration in force) and returns its size; 0 for a folder of no family
// (E#C5614) or a bad index. extensao ends the listing pattern "*" + extensao.
int ObterListaArquivos(std::string_view uf, std::string_view tipo, const std::string& pasta, int indice,
                       std::string_view extensao);
// Empties list indice of pasta's family; nonzero on success, 0 for a folder
// of no family (E#C5613) or a bad index.
int ApagarListaArquivos(std::string_view uf, std::string_view tipo, const std::string& pasta, int indice);

// Rebuilds the encrypted list indice with ".zip" and sums the packages whose
// path contains filtro: the first time (of the first in name order), bytes
// and count.
void ObterQtdeArquivosEncriptados(std::string_view uf, std::string_view tipo, std::string_view filtro,
                                  std::int64_t& primeiro, std::int64_t& bytes, int& quantidade, int indice);
// Drops the entry of exactly caminho from the encrypted list indice.
void RemoverArquivoDaLista(std::string_view uf, std::string_view tipo, const std::string& caminho, int indice);
// The first path of the encrypted list indice as last built that contains
// uf + "_" + tipo: 1 with it (and its size), else 0.
int ObterProximoArquivoEncriptadoSelecionado(std::string_view uf, std::string_view tipo, std::string& caminho,
                                             std::int64_t& tamanho, int indice);

// Rebuilds the to-transmit list indice from pasta and counts: entries whose
// extension (after the name's last dot) equals extensao without case, or all
// when extensao is empty; entries with the extension "rejeitado" apart.
void ObterQtdeArquivosTransmitir(std::string_view uf, std::string_view tipo, int indice, const std::string& pasta,
                                 std::string_view extensao, std::int64_t& primeiro, std::int64_t& bytes,
                                 int& quantidade, int& rejeitados);
void ObterQtdeArquivosRejeitados(std::string_view uf, std::string_view tipo, const std::string& pasta,
                                 int& quantidade, int indice);
void ObterQtdeComprovantes(std::string_view uf, std::string_view tipo, const std::string& pasta, int& quantidade,
                           int indice);

// The documents a batch packer takes now: at most maximo lockable files of
// the kind's extension ("txt" for "TEF" and "TEF-DIMP", "pdf" for "TEF-PDF")
// in name order, each as "path!size!time"; an empty one is rejected with
// "Arquivo está vazio!" and not counted. bytes gets their total. Returns the
// number of entries.
int ObterListaArquivosTransmitir(std::string_view uf, std::string_view tipo, int indice, int tipo_processamento,
                                 int maximo, const std::string& pasta, std::int64_t& bytes,
                                 std::vector<std::string>& entradas);

// A copy of list indice of a family, for tests and diagnostics.
ListaArquivos CopiarLista(FamiliaLista familia, int indice);
