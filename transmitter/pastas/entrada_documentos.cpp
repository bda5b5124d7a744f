#include "transmitter/pastas/entrada_documentos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/arquivos.h"
#include "platform/copia_arquivo.h"
#include "platform/texto_erro.h"
#include "support/documentos/autoridades.h"
#include "support/documentos/tipos_documento.h"
#include "support/log.h"
#include "support/texto.h"
#include "transmitter/pastas/caminhos.h"
#include "transmitter/pastas/listas_arquivos.h"
#include "transmitter/pastas/mover_arquivo.h"
#include "transmitter/pastas/nomes_documento.h"
#include "transmitter/pastas/sondagem.h"

namespace {

constexpr mode_t kModoPasta = 0755;
constexpr int kCampoUFDimp = 4;  // counting the record type as the first

// The 27 federal codes and the authority's own state, "JW", whose documents
// are sent to the home server like any other destination's.
constexpr std::array<std::string_view, 28> kUFs = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA",
                                                   "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI", "RJ", "RN",
                                                   "RS", "RO", "RR", "SC", "SP", "SE", "TO", "JW"};

// Only the dispatcher thread writes; the lock keeps diagnostics readers safe.
std::mutex trava_recusados;
ListaArquivos recusados;

bool Recusado(const std::string& caminho) {
  std::lock_guard<std::mutex> trava(trava_recusados);
  return recusados.count(caminho) != 0;
}

void Recusar(const std::string& caminho) {
  std::lock_guard<std::mutex> trava(trava_recusados);
  recusados.emplace(caminho, ItemLista{});
}


// The first lines of the file, each at most kTamLinhaEntrada bytes with its
// line end. Returns 0 or an errno value.
int LerPrimeirasLinhas(int fd, std::vector<std::string>& linhas) {
  std::string dados;
  const std::size_t limite = kTamLinhaEntrada * kLinhasTEFLidas;
  if (int erro = LerAteFim(fd, dados, limite, ExcessoLeitura::Cortar); erro != 0) return erro;
  std::size_t inicio = 0;
  while (inicio < dados.size() && linhas.size() < static_cast<std::size_t>(kLinhasTEFLidas)) {
    std::size_t fim = dados.find('\n', inicio);
    std::size_t tamanho = fim == std::string::npos ? dados.size() - inicio : fim + 1 - inicio;
    tamanho = std::min(tamanho, kTamLinhaEntrada);
    linhas.push_back(dados.substr(inicio, tamanho));
    inicio += tamanho;
  }
  return 0;
}

// The UF field of a DIMP first line: between the fourth and the fifth "|",
// blanks removed, its first two characters.
std::string UFDimp(std::string_view linha) {
  while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r')) linha.remove_suffix(1);
  std::size_t inicio = 0;
  for (int barra = 0; barra < kCampoUFDimp; ++barra) {
    inicio = linha.find('|', inicio);
    if (inicio == std::string_view::npos) return {};
    ++inicio;
  }
  std::size_t fim = linha.find('|', inicio);
  std::string_view campo = linha.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
  while (!campo.empty() && campo.front() == ' ') campo.remove_prefix(1);
  while (!campo.empty() && campo.back() == ' ') campo.remove_suffix(1);
  return std::string(campo.substr(0, 2));
}

std::string MaiusculasUF(std::string uf) {
  for (char& c : uf) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return uf;
}

// Whether some authority of that UF takes documents of that kind through an
// access of its own.
// The path as a log line can show it: control bytes become "?".
std::string CaminhoVisivel(std::string caminho) {
  for (char& c : caminho) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return caminho;
}

class PassoEntrada {
 public:
  PassoEntrada(std::string_view uf, std::string_view tipo, const std::string& pasta, const TabelasParametros& tabelas)
      : uf_(uf), tipo_(tipo), pasta_(pasta), tabelas_(tabelas) {}

  void Examinar(const std::string& nome);

 private:
  // Logs the refusal at level 0 and remembers the path.
  void Recusa(const std::string& caminho, const char* formato, ...) __attribute__((format(printf, 3, 4)));
  void Mover(const std::string& caminho, const std::string& nome);

  std::string uf_, tipo_;
  const std::string& pasta_;
  const TabelasParametros& tabelas_;
};

void PassoEntrada::Recusa(const std::string& caminho, const char* formato, ...) {
  char texto[kTamLinhaEntrada * 3];
  va_list args;
  va_start(args, formato);
  std::vsnprintf(texto, sizeof texto, formato, args);
  va_end(args);
  GravarLog(0, "%s", texto);
  Recusar(caminho);
}

void PassoEntrada::Examinar(const std::string& nome) {
  const std::string caminho = JuntarCaminho(pasta_, nome);
  const char* c = caminho.c_str();
  if (Recusado(caminho)) return;
  // A name the lists, reports and derived names cannot carry never goes in.
  if (const char* defeito = DefeitoNomeDocumento(nome)) {
    return Recusa(caminho, "E#C5625: O arquivo %s não pode ser transmitido com esse nome: %s!\n",
                  CaminhoVisivel(caminho).c_str(), defeito);
  }
  if (!SondarArquivo(uf_, tipo_, caminho)) return;  // in use: tried again next pass

  const bool nome_texto = TerminaSemCaixa(nome, ".txt") && !TerminaSemCaixa(nome, ".rcad.txt");
  const bool nome_pdf = !nome_texto && TerminaSemCaixa(nome, ".pdf");
  const bool nome_resumo = !nome_texto && !nome_pdf && TerminaSemCaixa(nome, ".rcad.txt");
  if (!nome_texto && !nome_pdf && !nome_resumo) {
    return Recusa(caminho, "E#C5617: O arquivo %s não possui a extensão .txt ou .pdf no seu nome!\n", c);
  }

  std::vector<std::string> linhas;
  {
    DescritorArquivo arquivo;
    int erro = AbrirArquivoRegular(caminho, arquivo);
    if (erro == 0) erro = LerPrimeirasLinhas(arquivo.Fd(), linhas);
    if (erro != 0) {
      GravarLog(1, "E#C5606: Nao conseguiu abrir %s. %s\n", c, TextoErroSistema(erro).c_str());
      return;
    }
  }

  ConteudoDocumento conteudo = ConteudoDocumento::RegistrosTEF;
  std::string uf;
  const std::string primeira = linhas.empty() ? std::string() : linhas.front();
  if (primeira.compare(0, kInicioConteudoPDF.size(), kInicioConteudoPDF) == 0) {
    if (!nome_pdf) {
      return Recusa(caminho, "E#C5620: O arquivo %s tem conteúdo PDF mas não tem a extensão .pdf no seu nome!\n", c);
    }
    conteudo = ConteudoDocumento::PDF;
    uf = nome.substr(0, 2);
  } else if (primeira.find('|') != std::string::npos) {
    conteudo = ConteudoDocumento::LinhasDIMP;
    uf = UFDimp(primeira);
  } else {
    if (!nome_texto) return Recusa(caminho, "E#C5621: O arquivo %s não tem a extensão .txt no seu nome!\n", c);
    for (std::size_t i = 0; i < linhas.size(); ++i) {
      if (linhas[i].size() != kTamRegistroTEF) {
        return Recusa(caminho,
                      "E#C5616: O registro %d do arquivo %s tem tamanho %d e não 128! Atenção o arquivo precisa "
                      "estar no formato ASC-II 7 bits.\n",
                      static_cast<int>(i + 1), c, static_cast<int>(linhas[i].size()));
      }
    }
    if (linhas.size() == static_cast<std::size_t>(kLinhasTEFLidas)) {
      const std::string& terceira = linhas.back();
      if (terceira.compare(0, 2, "65") == 0) {
        uf = terceira.substr(kPosicaoUFTipo65, 2);
      } else if (terceira.compare(0, 2, "90") == 0) {
        uf = nome.substr(0, 2);
      }
    }
  }

  // Summaries are made beside documents already taken in, never dropped.
  if (nome_resumo) return Recusa(caminho, "E#C5624: O arquivo %s é inválido!\n", c);

  const char* tipo_conteudo = TipoDoConteudo(conteudo)->tipo.data();
  if (tipo_ != tipo_conteudo) return;  // for the pass of its own kind

  if (uf.empty()) return Recusa(caminho, "E#C5618: Não foi descoberto a UF de destino do arquivo %s!\n", c);
  if (!UFValidaEntrada(uf)) {
    return Recusa(caminho, "E#C5619: O arquivo %s se destina a UF: %s que é inválida!\n", c, uf.c_str());
  }
  uf = MaiusculasUF(uf);

  if (uf != uf_) {
    if (AutoridadeRecebe(tabelas_, uf, tipo_conteudo)) return;  // for that UF's pass
    return Recusa(caminho, "E#C5623: O arquivo %s se destina a UF: %s que não recebe esse tipo de documento: %s!\n",
                  c, uf.c_str(), tipo_conteudo);
  }
  Mover(caminho, nome);
}

void PassoEntrada::Mover(const std::string& caminho, const std::string& nome) {
  const std::string pasta_tipo = JuntarCaminho(pasta_, tipo_);
  const std::string pasta_uf = JuntarCaminho(pasta_tipo, uf_);
  ::mkdir(pasta_tipo.c_str(), kModoPasta);  // an existing folder is no error; a
  ::mkdir(pasta_uf.c_str(), kModoPasta);    // missing one fails the move below
  const std::string destino = JuntarCaminho(pasta_uf, nome);
  int erro = MoverSemSubstituir(caminho, destino);
  if (erro == 0) {
    GravarLog(7, "%s %s moveu %s para %s\n", uf_.c_str(), tipo_.c_str(), caminho.c_str(), destino.c_str());
    return;
  }
  if (erro == EEXIST && MesmoConteudoArquivos(caminho, destino)) {
    // The same document again: the one waiting keeps its place.
    GravarLog(5, "%s %s Já existe %s - vai remover %s\n", uf_.c_str(), tipo_.c_str(), destino.c_str(),
              caminho.c_str());
    RemoverArquivo(uf_, tipo_, caminho);
    return;
  }
  if (erro == EEXIST) {
    // Another document under a name already waiting: kept where it is,
    // reported once, until it is given another name.
    return Recusa(caminho, "E#C5607: Erro em MoveFile(%s, %s): %d - %s\n", caminho.c_str(), destino.c_str(), erro,
                  TextoErroSistema(erro).c_str());
  }
  GravarLog(1, "E#C5607: Erro em MoveFile(%s, %s): %d - %s\n", caminho.c_str(), destino.c_str(), erro,
            TextoErroSistema(erro).c_str());
}

}  // namespace

bool UFValidaEntrada(std::string_view uf) {
  for (std::string_view codigo : kUFs) {
    if (IgualSemCaixa(codigo, uf)) return true;
  }
  return false;
}

void MoverArquivosParaSubdiretorios(std::string_view uf_v, std::string_view tipo_v, const std::string& pasta,
                                    const TabelasParametros& tabelas) {
  const std::string uf(uf_v), tipo(tipo_v);
  GravarLog(7, "%s %s MoverArquivosParaSubdiretorios(%s)\n", uf.c_str(), tipo.c_str(), pasta.c_str());
  PastaAberta dir(opendir(pasta.c_str()));
  if (!dir) {
    int erro = errno;
    GravarLog(1, "E#C5606: Nao conseguiu abrir %s. %s\n", pasta.c_str(), TextoErroSistema(erro).c_str());
    return;
  }
  // Names first, then the work: moving files out while reading the folder
  // would make the listing skip or repeat names.
  std::vector<std::string> nomes;
  while (dirent* entrada = readdir(dir.get())) {
    std::string_view nome = entrada->d_name;
    if (nome.empty() || nome.front() == '.') continue;
    struct stat st {};
    if (fstatat(dirfd(dir.get()), entrada->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    nomes.emplace_back(nome);
  }
  dir.reset();
  PassoEntrada passo(uf, tipo, pasta, tabelas);
  for (const std::string& nome : nomes) passo.Examinar(nome);
  GravarLog(7, "%s %s retorno MoverArquivosParaSubdiretorios\n", uf.c_str(), tipo.c_str());
}

std::vector<std::string> RecusadosNaEntrada() {
  std::lock_guard<std::mutex> trava(trava_recusados);
  std::vector<std::string> caminhos;
  for (const auto& [caminho, item] : recusados) caminhos.push_back(caminho);
  return caminhos;
}

void ReiniciarRecusadosNaEntrada() {
  std::lock_guard<std::mutex> trava(trava_recusados);
  recusados.clear();
}
