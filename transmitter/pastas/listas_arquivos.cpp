/*
 * Keeps in memory the listings of the transmitter's folders, in four families of kMaxListas
 * numbered slots, each family under one mutex. The surveying calls empty a slot and refill it from
 * the disk under that mutex, then count or pick from what they found. Others work on what an
 * earlier call left there: for encrypted packages the order is ObterQtdeArquivosEncriptados to
 * fill, ObterProximoArquivoEncriptadoSelecionado to pick and RemoverArquivoDaLista to drop, all
 * with the same index. Callers that share a family and an index share the list, so a refill by one
 * replaces what the other was reading.
 */
#include "transmitter/pastas/listas_arquivos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/copia_arquivo.h"
#include "platform/texto_erro.h"
#include "support/documentos/tipos_documento.h"
#include "support/log.h"
#include "support/texto.h"
#include "configuracao/configuracao.h"
#include "transmitter/pastas/caminhos.h"
#include "transmitter/pastas/nomes_documento.h"
#include "transmitter/pastas/rejeicao.h"
#include "transmitter/pastas/sondagem.h"

namespace {

constexpr std::string_view kSufixoResumo = kSufixoResumoRCAD;
constexpr const char* kCausaVazio = "Arquivo está vazio!";

// The documents whose name can be neither sent nor rejected, told once each
// by the process that surveys them.
std::mutex trava_nomes_avisados;
std::set<std::string> nomes_avisados;

void AvisarNomeSemRejeicao(const std::string& caminho, const char* defeito) {
  {
    std::lock_guard<std::mutex> trava(trava_nomes_avisados);
    // insert reports false for a path already told. The lock ends with this block, so the log is
    // written without holding it.
    if (!nomes_avisados.insert(caminho).second) return;
  }
  GravarLog(0, "E#C5626: O arquivo %s não pode ser transmitido nem rejeitado com esse nome: %s!\n", caminho.c_str(),
            defeito);
}

// One mutex covers all the slots of a family, so work on one index also holds up the other indices
// of that family, but not the other families.
struct Familia {
  std::mutex trava;
  std::array<ListaArquivos, kMaxListas> listas;
};

// The four families, made on first use and kept for the process's life.
Familia& DaFamilia(FamiliaLista familia) {
  // Held by a pointer that is never deleted, so a thread still running while the process exits
  // does not meet a destroyed mutex. The value of FamiliaLista is the position in the array and
  // must stay below 4.
  static auto* familias = new std::array<Familia, 4>();
  return (*familias)[static_cast<std::size_t>(familia)];
}

// Holds a family's mutex for one scope, when the wait succeeded.
class TravaFamilia {
 public:
  // A failed wait does not throw here: each user must ask Tomada() before touching the lists, and
  // the destructor unlocks only what was really taken.
  explicit TravaFamilia(std::mutex& trava) : trava_(trava), tomada_(BloquearFila(trava) == 1) {}
  ~TravaFamilia() {
    if (tomada_) trava_.unlock();
  }
  TravaFamilia(const TravaFamilia&) = delete;
  TravaFamilia& operator=(const TravaFamilia&) = delete;
  bool Tomada() const { return tomada_; }

 private:
  std::mutex& trava_;
  bool tomada_;
};

// pasta is base or lies below it (case matters).
bool DentroDe(const std::string& pasta, const std::string& base) {
  // An empty base is refused first, because every path begins with an empty string and an unset
  // folder would otherwise claim them all.
  if (base.empty() || pasta.compare(0, base.size(), base) != 0) return false;
  // A common beginning is not enough, the match must end at a separator: base "/d/env" takes
  // "/d/env" and "/d/env/SP" but not "/d/envio". The last index is in range because the equal
  // sizes were handled before it.
  return pasta.size() == base.size() || SeparadorCaminho(base.back()) || SeparadorCaminho(pasta[base.size()]);
}

bool IndiceValido(std::string_view uf, std::string_view tipo, int indice) {
  if (indice >= 0 && indice < kMaxListas) return true;
  // A string_view need not end in a zero byte, so its length is passed along with the pointer.
  GravarLog(0, "%.*s %.*s Índice de lista inválido: %d\n", static_cast<int>(uf.size()), uf.data(),
            static_cast<int>(tipo.size()), tipo.data(), indice);
  return false;
}

// The family that a folder selects, tried in a fixed order.
bool SelecionarFamilia(const std::string& pasta, FamiliaLista& familia) {
  auto cfg = ObterConfiguracaoTEF();
  // Encrypted and receipt folders must match exactly, while rejected and to-transmit folders also
  // match anything below them. Rejected is tried before to-transmit, so a rejected folder lying
  // inside the to-transmit one is still taken as rejected.
  if (!cfg->diretorio_encriptados.empty() && pasta == cfg->diretorio_encriptados) {
    familia = FamiliaLista::Encriptados;
  } else if (DentroDe(pasta, cfg->diretorio_rejeitados)) {
    familia = FamiliaLista::Rejeitados;
  } else if (!cfg->pasta_comprovantes.empty() && pasta == cfg->pasta_comprovantes) {
    familia = FamiliaLista::Comprovantes;
  } else if (DentroDe(pasta, cfg->diretorio_transmitir)) {
    familia = FamiliaLista::Transmitir;
  } else {
    return false;
  }
  return true;
}

// The receipt class of a kind in receipt names; none for other kinds.
const char* ClasseComprovante(std::string_view tipo) {
  const FichaTipoDocumento* ficha = BuscarTipoDocumento(tipo);
  return ficha != nullptr ? ficha->classe_comprovante.data() : nullptr;
}

// Whether a name fits the family's pattern and filters.
bool NomeServe(FamiliaLista familia, std::string_view uf, std::string_view tipo, std::string_view nome,
               std::string_view extensao) {
  switch (familia) {
    case FamiliaLista::Encriptados: {
      // For "SP" and "DIMP" the name must begin "SP_DIMP_", case included, while the extension
      // ignores case. The closing underscore keeps out a kind whose name merely begins the same
      // way.
      std::string prefixo = std::string(uf) + "_" + std::string(tipo) + "_";
      return TerminaSemCaixa(nome, extensao) && nome.substr(0, prefixo.size()) == prefixo;
    }
    case FamiliaLista::Rejeitados: {
      if (!TerminaSemCaixa(nome, extensao)) return false;
      // A given extension settles the matter alone. The tests below are for an empty one, which
      // asks for every rejected document or package.
      if (!extensao.empty()) return true;
      // Tested before the extension, since a summary's last extension may also be that of a kind
      // of document and would let it be counted as one.
      if (TerminaSemCaixa(nome, kSufixoResumo)) return false;
      auto ponto = nome.find_last_of('.');
      // A name without a dot counts as a document.
      if (ponto == std::string_view::npos) return true;
      std::string_view ext = nome.substr(ponto + 1);
      if (IgualSemCaixa(ext, "zip")) return true;  // a package
      for (const FichaTipoDocumento& f : TiposDocumento()) {
        if (!f.extensao.empty() && IgualSemCaixa(ext, f.extensao)) return true;
      }
      return false;
    }
    case FamiliaLista::Comprovantes: {
      const char* classe = ClasseComprovante(tipo);
      if (classe == nullptr) return false;
      // The receipt of a processing type 3 document carries "E_" after the
      // UF's underscore ("SP_E_T123.RCB"); it is a receipt of the kind too.
      for (const std::string& prefixo : {std::string(uf) + classe, std::string(uf) + "_E" + classe}) {
        // The size test keeps prefix and extension from sharing characters: with prefix "SP_T" and
        // extension "RCB" a name needs at least 7.
        if (nome.size() >= prefixo.size() + extensao.size() && ComecaSemCaixa(nome, prefixo) &&
            TerminaSemCaixa(nome, extensao)) {
          return true;
        }
      }
      return false;
    }
    case FamiliaLista::Transmitir:
      return TerminaSemCaixa(nome, extensao) && !TerminaSemCaixa(nome, kSufixoResumo);
  }
  return false;
}

// Empties the list and fills it from one listing of pasta. Caller holds the
// family's lock. Returns the files added.
int Reconstruir(FamiliaLista familia, ListaArquivos& lista, std::string_view uf, std::string_view tipo,
                const std::string& pasta, std::string_view extensao) {
  // Cleared before the folder is opened, so a folder that cannot be listed leaves an empty list
  // and not the files of an earlier call.
  lista.clear();
  PastaAberta dir(opendir(pasta.c_str()));
  if (!dir) {
    // errno is copied at once, before the text and log calls can change it.
    int erro = errno;
    GravarLog(7, "%.*s %.*s Não conseguiu listar %s. %s\n", static_cast<int>(uf.size()), uf.data(),
              static_cast<int>(tipo.size()), tipo.data(), pasta.c_str(), TextoErroSistema(erro).c_str());
    return 0;
  }
  int adicionados = 0;
  while (dirent* entrada = readdir(dir.get())) {
    std::string_view nome = entrada->d_name;
    if (nome.empty() || nome.front() == '.') continue;  // ".", ".." and hidden names
    // The name is tested before fstatat, so files that do not fit cost no further system call.
    if (!NomeServe(familia, uf, tipo, nome, extensao)) continue;
    struct stat st {};
    // A file that went away after readdir returned its name fails here and is just left out.
    if (fstatat(dirfd(dir.get()), entrada->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;  // folders, links and devices are not documents
    std::string caminho = JuntarCaminho(pasta, nome);
    // Paths of kTamCaminhoLista bytes or more are dropped without a log line and do not enter the
    // count.
    if (caminho.size() >= kTamCaminhoLista) continue;
    // The key is the full path, which is what RemoverArquivoDaLista must be given later. The time
    // is cut to whole seconds.
    lista[std::move(caminho)] = ItemLista{static_cast<std::int64_t>(st.st_size),
                                          static_cast<std::int64_t>(st.st_mtim.tv_sec)};
    ++adicionados;
  }
  return adicionados;
}

// Makes a copy that ends in a zero byte, as the "%s" of the log calls needs.
std::string Texto(std::string_view t) { return std::string(t); }

}  // namespace

int BloquearFila(std::mutex& trava) {
  try {
    // std::mutex reports a failed lock by throwing std::system_error, turned here into 0 for the
    // callers. The mutex is not recursive: a thread holding a family's lock must not ask for it
    // again.
    trava.lock();
    return 1;
  } catch (const std::system_error& erro) {
    int codigo = erro.code().value();
    GravarLog(0, "E#C5612: Falhou WaitForSingleObject: %d - %s\n", codigo, TextoErroSistema(codigo).c_str());
    return 0;
  }
}

// The folder alone selects the family, uf and tipo only filter names. A return of 0 can mean an
// empty folder, a folder of no family, a bad index or a failed lock; only the log tells them
// apart.
int ObterListaArquivos(std::string_view uf_v, std::string_view tipo_v, const std::string& pasta, int indice,
                       std::string_view extensao) {
  const std::string uf = Texto(uf_v), tipo = Texto(tipo_v), ext = Texto(extensao);
  GravarLog(7, "%s %s ObterListaArquivos(%s, %d, %s)\n", uf.c_str(), tipo.c_str(), pasta.c_str(), indice,
            ext.c_str());
  FamiliaLista familia;
  if (!SelecionarFamilia(pasta, familia)) {
    GravarLog(0, "E#C5614: Erro interno 501\n");
    return 0;
  }
  if (!IndiceValido(uf, tipo, indice)) return 0;
  Familia& f = DaFamilia(familia);
  TravaFamilia trava(f.trava);
  if (!trava.Tomada()) return 0;
  // The slot stays filled after the return, so CopiarLista with the same family and index gives
  // the files just counted.
  ListaArquivos& lista = f.listas[static_cast<std::size_t>(indice)];
  int adicionados = Reconstruir(familia, lista, uf, tipo, pasta, ext);
  int tamanho = static_cast<int>(lista.size());
  GravarLog(7, "%s %s retorno2 ObterListaArquivos: %d - %d\n", uf.c_str(), tipo.c_str(), tamanho, adicionados);
  return tamanho;
}

// Empties the list in memory only, no file is touched. Returns 1 even when the list was already
// empty, 0 when the folder, the index or the lock failed.
int ApagarListaArquivos(std::string_view uf_v, std::string_view tipo_v, const std::string& pasta, int indice) {
  const std::string uf = Texto(uf_v), tipo = Texto(tipo_v);
  GravarLog(7, "%s %s ApagarListaArquivos(%s, %d)\n", uf.c_str(), tipo.c_str(), pasta.c_str(), indice);
  FamiliaLista familia;
  if (!SelecionarFamilia(pasta, familia)) {
    GravarLog(0, "E#C5613: Erro interno 500\n");
    return 0;
  }
  if (!IndiceValido(uf, tipo, indice)) return 0;
  Familia& f = DaFamilia(familia);
  TravaFamilia trava(f.trava);
  if (!trava.Tomada()) return 0;
  f.listas[static_cast<std::size_t>(indice)].clear();
  GravarLog(7, "%s %s retorno ApagarListaArquivos: 1\n", uf.c_str(), tipo.c_str());
  return 1;
}

// The slot receives every package of the uf and tipo, while the totals cover only those whose path
// contains filtro. The search runs over the whole path, folder included, and an empty filtro
// matches all of them.
void ObterQtdeArquivosEncriptados(std::string_view uf_v, std::string_view tipo_v, std::string_view filtro,
                                  std::int64_t& primeiro, std::int64_t& bytes, int& quantidade, int indice) {
  const std::string uf = Texto(uf_v), tipo = Texto(tipo_v);
  GravarLog(7, "%s %s ObterQtdeArquivosEncriptados(%.*s, %d)\n", uf.c_str(), tipo.c_str(),
            static_cast<int>(filtro.size()), filtro.data(), indice);
  // Set before the first early return, so a caller reads zeros and not old values when the index,
  // the folder or the lock fails.
  primeiro = 0;
  bytes = 0;
  quantidade = 0;
  if (!IndiceValido(uf, tipo, indice)) return;
  const std::string pasta = ObterConfiguracaoTEF()->diretorio_encriptados;
  if (pasta.empty()) return;
  Familia& f = DaFamilia(FamiliaLista::Encriptados);
  TravaFamilia trava(f.trava);
  if (!trava.Tomada()) return;
  ListaArquivos& lista = f.listas[static_cast<std::size_t>(indice)];
  Reconstruir(FamiliaLista::Encriptados, lista, uf, tipo, pasta, ".zip");
  for (const auto& [caminho, item] : lista) {
    if (caminho.find(filtro) == std::string::npos) continue;
    // This is the time of the first match in list order, not the oldest one; 0 doubles as "none
    // yet".
    if (primeiro == 0) primeiro = item.modificacao;
    bytes += item.tamanho;
    ++quantidade;
  }
  GravarLog(7, "%s %s retorno ObterQtdeArquivosEncriptados: %d\n", uf.c_str(), tipo.c_str(), quantidade);
}

// Works on the encrypted family only and leaves the file on disk alone. The path must equal the
// listed one exactly; an unknown path removes 0 entries and is no error.
void RemoverArquivoDaLista(std::string_view uf_v, std::string_view tipo_v, const std::string& caminho, int indice) {
  const std::string uf = Texto(uf_v), tipo = Texto(tipo_v);
  GravarLog(7, "%s %s RemoverArquivoDaLista(%s, %d)\n", uf.c_str(), tipo.c_str(), caminho.c_str(), indice);
  if (!IndiceValido(uf, tipo, indice)) return;
  Familia& f = DaFamilia(FamiliaLista::Encriptados);
  TravaFamilia trava(f.trava);
  if (!trava.Tomada()) return;
  std::size_t removidos = f.listas[static_cast<std::size_t>(indice)].erase(caminho);
  GravarLog(7, "%s %s retorno RemoverArquivoDaLista: %d\n", uf.c_str(), tipo.c_str(), static_cast<int>(removidos));
}

// Reads the slot as it stands, without listing the folder. The entry is not taken out, so the next
// call gives the same file until RemoverArquivoDaLista drops it or the slot is refilled. On 0,
// caminho and tamanho keep what the caller had in them.
int ObterProximoArquivoEncriptadoSelecionado(std::string_view uf_v, std::string_view tipo_v, std::string& caminho,
                                             std::int64_t& tamanho, int indice) {
  const std::string uf = Texto(uf_v), tipo = Texto(tipo_v);
  GravarLog(7, "%s %s ObterProximoArquivoEncriptadoSelecionado(%d)\n", uf.c_str(), tipo.c_str(), indice);
  if (!IndiceValido(uf, tipo, indice)) return 0;
  const std::string selecao = uf + "_" + tipo;
  Familia& f = DaFamilia(FamiliaLista::Encriptados);
  TravaFamilia trava(f.trava);
  if (!trava.Tomada()) return 0;
  for (const auto& [nome, item] : f.listas[static_cast<std::size_t>(indice)]) {
    if (nome.find(selecao) == std::string::npos) continue;
    caminho = nome;
    tamanho = item.tamanho;
    GravarLog(7, "%s %s retorno ObterProximoArquivoEncriptadoSelecionado: 1 - %s\n", uf.c_str(), tipo.c_str(),
              caminho.c_str());
    return 1;
  }
  GravarLog(7, "%s %s retorno ObterProximoArquivoEncriptadoSelecionado: 0\n", uf.c_str(), tipo.c_str());
  return 0;
}

// The family is fixed here, so pasta is not checked against the configured folders as
// ObterListaArquivos does.
void ObterQtdeArquivosTransmitir(std::string_view uf_v, std::string_view tipo_v, int indice, const std::string& pasta,
                                 std::string_view extensao, std::int64_t& primeiro, std::int64_t& bytes,
                                 int& quantidade, int& rejeitados) {
  const std::string uf = Texto(uf_v), tipo = Texto(tipo_v), ext = Texto(extensao);
  GravarLog(7, "%s %s ObterQtdeArquivosTransmitir(%d, %s, %s)\n", uf.c_str(), tipo.c_str(), indice, pasta.c_str(),
            ext.c_str());
  primeiro = 0;
  bytes = 0;
  quantidade = 0;
  rejeitados = 0;
  if (!IndiceValido(uf, tipo, indice)) return;
  Familia& f = DaFamilia(FamiliaLista::Transmitir);
  TravaFamilia trava(f.trava);
  if (!trava.Tomada()) return;
  ListaArquivos& lista = f.listas[static_cast<std::size_t>(indice)];
  Reconstruir(FamiliaLista::Transmitir, lista, uf, tipo, pasta, ext);
  for (const auto& [caminho, item] : lista) {
    // The extension of the name's last dot; a dot in a folder does not count.
    const std::string_view nome = NomeBase(caminho);
    // With no extension asked for, every listed name counts. Otherwise the extension is compared
    // whole, since Reconstruir looked only at the ending: for "txt", "a.xtxt" is in the list but
    // is not counted.
    bool conta = ext.empty();
    if (!conta) {
      const std::string_view da_entrada = ExtensaoDe(nome);
      if (IgualSemCaixa(da_entrada, ext)) {
        conta = true;
      } else if (IgualSemCaixa(da_entrada, "rejeitado")) {
        ++rejeitados;
      }
    }
    if (!conta) continue;
    // Put there by hand under a name no report can carry: left alone, and
    // starts no packing for it.
    if (const char* defeito = DefeitoNomeDocumento(nome); defeito != nullptr && !RejeicaoPossivel(nome)) {
      AvisarNomeSemRejeicao(caminho, defeito);
      continue;
    }
    if (primeiro == 0) primeiro = item.modificacao;
    bytes += item.tamanho;
    ++quantidade;
  }
  GravarLog(7, "%s %s retorno ObterQtdeArquivosTransmitir: %d Rejeitados: %d\n", uf.c_str(), tipo.c_str(),
            quantidade, rejeitados);
}

void ObterQtdeArquivosRejeitados(std::string_view uf_v, std::string_view tipo_v, const std::string& pasta,
                                 int& quantidade, int indice) {
  const std::string uf = Texto(uf_v), tipo = Texto(tipo_v);
  GravarLog(7, "%s %s ObterQtdeArquivosRejeitados(%s, %d)\n", uf.c_str(), tipo.c_str(), pasta.c_str(), indice);
  // ObterListaArquivos takes the lock itself, so none is held here. The empty extension brings in
  // NomeServe's test for documents and packages, which leaves summaries out.
  quantidade = ObterListaArquivos(uf, tipo, pasta, indice, "");
  GravarLog(7, "%s %s retorno ObterQtdeArquivosRejeitados: %d\n", uf.c_str(), tipo.c_str(), quantidade);
}

void ObterQtdeComprovantes(std::string_view uf_v, std::string_view tipo_v, const std::string& pasta, int& quantidade,
                           int indice) {
  const std::string uf = Texto(uf_v), tipo = Texto(tipo_v);
  GravarLog(7, "%s %s ObterQtdeComprovantes(%s, %d)\n", uf.c_str(), tipo.c_str(), pasta.c_str(), indice);
  // "RCB" has no dot because NomeServe only compares the ending of the name.
  quantidade = ObterListaArquivos(uf, tipo, pasta, indice, "RCB");
  GravarLog(7, "%s %s retorno ObterQtdeComprovantes: %d\n", uf.c_str(), tipo.c_str(), quantidade);
}

// Returns how many files were taken. bytes and entradas are added to, never reset, so the caller
// must start them at zero and empty.
int ObterListaArquivosTransmitir(std::string_view uf_v, std::string_view tipo_v, int indice, int tipo_processamento,
                                 int maximo, const std::string& pasta, std::int64_t& bytes,
                                 std::vector<std::string>& entradas) {
  const std::string uf = Texto(uf_v), tipo = Texto(tipo_v);
  GravarLog(7, "%s %s ObterListaArquivosTransmitir(%d, %d, %d, %s)\n", uf.c_str(), tipo.c_str(), indice,
            tipo_processamento, maximo, pasta.c_str());
  const FichaTipoDocumento* ficha = BuscarTipoDocumento(tipo);
  // The pointer becomes a string_view again at the Reconstruir call, which reads up to a zero
  // byte, so the table's extension must end in one. A kind that is unknown or has no extension
  // gives 0 before any lock or listing.
  const char* extensao = ficha != nullptr && !ficha->extensao.empty() ? ficha->extensao.data() : nullptr;
  if (extensao == nullptr || !IndiceValido(uf, tipo, indice)) {
    GravarLog(7, "%s %s retorno ObterListaArquivosTransmitir: 0\n", uf.c_str(), tipo.c_str());
    return 0;
  }
  Familia& f = DaFamilia(FamiliaLista::Transmitir);
  TravaFamilia trava(f.trava);
  // Held through all the probing and rejecting below, so nothing called in the loop may enter a
  // function that locks the Transmitir family.
  if (!trava.Tomada()) return 0;
  ListaArquivos& lista = f.listas[static_cast<std::size_t>(indice)];
  Reconstruir(FamiliaLista::Transmitir, lista, uf, tipo, pasta, extensao);
  int tomadas = 0;
  for (const auto& [caminho, item] : lista) {
    // Only files taken count towards the maximum, not those skipped or rejected; a maximum of 0 or
    // less takes none.
    if (tomadas >= maximo) break;  // no file is opened past the maximum
    GravarLog(9, "%s %s  arq: %s\n", uf.c_str(), tipo.c_str(), caminho.c_str());
    // Comes before the name and size tests, so a file that fails the probe is neither rejected nor
    // taken in this call.
    if (!SondarArquivo(uf, tipo, caminho)) continue;
    // A name put there by hand that the batch's steps and lists cannot
    // carry is rejected with its report, or left alone when even that
    // cannot be made; it never takes a place in the batch.
    const std::string_view nome = NomeBase(caminho);
    if (const char* defeito = DefeitoNomeDocumento(nome)) {
      if (RejeicaoPossivel(nome)) {
        GravarErroXML(uf, tipo, caminho, std::string("O arquivo não pode ser transmitido com esse nome: ") + defeito, 1);
      } else {
        GravarLog(5, "%s %s  %s fica: %s\n", uf.c_str(), tipo.c_str(), caminho.c_str(), defeito);
      }
      continue;
    }
    // The size is the one seen by the listing. An empty file is rejected with its cause and uses
    // up no place.
    if (item.tamanho == 0) {
      GravarErroXML(uf, tipo, caminho, kCausaVazio, 1);
      continue;
    }
    bytes += item.tamanho;
    // One entry reads path!size!time, for example "/t/DIMP/SP/a.txt!2048!1700000000", with the
    // size in bytes and the time in seconds.
    entradas.push_back(caminho + "!" + std::to_string(item.tamanho) + "!" + std::to_string(item.modificacao));
    ++tomadas;
  }
  GravarLog(7, "%s %s retorno ObterListaArquivosTransmitir: %d\n", uf.c_str(), tipo.c_str(), tomadas);
  return tomadas;
}

// The copy is made under the lock, so the caller can walk it while others refill the slot. A bad
// index gives an empty list without a log line, and a failed lock throws here instead of returning
// quietly.
ListaArquivos CopiarLista(FamiliaLista familia, int indice) {
  if (indice < 0 || indice >= kMaxListas) return {};
  Familia& f = DaFamilia(familia);
  std::lock_guard<std::mutex> trava(f.trava);
  return f.listas[static_cast<std::size_t>(indice)];
}
