/*
 * Builds a signature file beside a given file: the MD5 digests of its blocks, stored one after
 * another without a header. CriarAssinaturaArquivo derives the block size from the length, leaves
 * a newer signature alone and otherwise replaces it through a temporary file.
 * ObterAssinaturaArquivo only fills a table, with the caller's block size. Both read through
 * DigerirBlocos, and a settable hook runs inside CriarAssinaturaArquivo once the file is open.
 */
#include "support/assinatura_arquivo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/log.h"

namespace {

// Blocks stream through MD5 in pieces of this size: no block-sized buffer.
constexpr std::size_t kTamPedacoLeitura = 64 * 1024;
constexpr mode_t kModoAssinatura = 0640;

std::function<void(const std::string&)>& Gancho() {
  static std::function<void(const std::string&)> gancho;
  return gancho;
}

struct ResultadoDigestos {
  std::int64_t bytes = 0;  // bytes digested
  int erro = 0;            // errno of a failed read
};

// Digests up to blocos blocks and at most limite bytes from the current offset.
ResultadoDigestos DigerirBlocos(int fd, std::int64_t blocos, std::int64_t tamanho_bloco, std::int64_t limite,
                                std::vector<DigestoMD5>& tabela) {
  // With blocks of 100 KiB and a file of 150 KiB, the reads are 64, 36 and 50 KiB, and the table
  // gets two digests for 153600 bytes. A file that ends early is no error here; it only shows in
  // bytes.
  ResultadoDigestos r;
  tabela.clear();
  std::vector<unsigned char> pedaco(kTamPedacoLeitura);
  ContextoMD5 md5;
  for (std::int64_t b = 0; b < blocos && r.bytes < limite && r.erro == 0; ++b) {
    std::int64_t falta = std::min(tamanho_bloco, limite - r.bytes);
    std::int64_t neste = 0;
    while (falta > 0) {
      auto pedir = static_cast<std::size_t>(std::min<std::int64_t>(falta, kTamPedacoLeitura));
      ssize_t n = ::read(fd, pedaco.data(), pedir);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) r.erro = errno;
      if (n <= 0) break;
      md5.Atualizar(pedaco.data(), static_cast<std::size_t>(n));
      neste += n;
      falta -= n;
    }
    // No byte came, so no digest is added; a file that ends on a block boundary gets no extra one.
    if (neste == 0) break;
    r.bytes += neste;
    tabela.push_back(md5.Finalizar());
    if (falta > 0) break;  // the file ended or failed inside this block
  }
  return r;
}

void RegistrarDigestos(const std::vector<DigestoMD5>& tabela) {
  GravarLog(3, "  retornou %d blocos\n", static_cast<int>(tabela.size()));
  // The table is dumped as raw bytes, just as it is later written, so DigestoMD5 must be exactly
  // kTamDigestoMD5 bytes long.
  GravarLogHexa(3, tabela.data(), static_cast<int>(tabela.size() * kTamDigestoMD5));
}

int Falhar(char* msg, int tam, const char* codigo, const std::string& texto) {
  RelatarFalhaUtilitario(msg, tam, 3, codigo, texto);
  return -1;
}

// Equal times are not newer, so a signature with the same time as its file is built again.
bool MaisNovo(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

BlocosAssinatura CalcularBlocosAssinatura(std::int64_t tamanho) {
  BlocosAssinatura r;
  if (tamanho <= 0) {
    r.blocos = 0;
    return r;
  }
  if (tamanho > kTamBlocoAssinatura * kMaximoBlocosAssinatura) {
    // Both divisions round up, which keeps blocos within the maximum: with a maximum of 4, 10
    // bytes would give blocks of (10 + 3) / 4 = 3 bytes and then (10 + 2) / 3 = 4 blocks.
    r.tamanho_bloco = (tamanho + kMaximoBlocosAssinatura - 1) / kMaximoBlocosAssinatura;
  }
  r.blocos = (tamanho + r.tamanho_bloco - 1) / r.tamanho_bloco;
  return r;
}

int ObterAssinaturaArquivo(const std::string& nome, std::vector<DigestoMD5>& tabela, std::int64_t blocos,
                           std::int64_t tamanho_bloco) {
  GravarLog(3, "  ObterAssinaturaArquivo(%s, %x, %lld, %lld)\n", nome.c_str(), EnderecoTrace(&tabela),
            static_cast<long long>(blocos), static_cast<long long>(tamanho_bloco));
  tabela.clear();
  DescritorArquivo fd;
  // A file that cannot be opened gives an empty table and 0, the same as an empty file. INT64_MAX
  // leaves blocos and the file's end as the limits.
  if (tamanho_bloco > 0 && AbrirArquivoRegular(nome, fd) == 0) {
    DigerirBlocos(fd.Fd(), blocos, tamanho_bloco, INT64_MAX, tabela);
  }
  RegistrarDigestos(tabela);
  return static_cast<int>(tabela.size());
}

int CriarAssinaturaArquivo(const char* nome, char* msg, int tam) {
  std::string arquivo = nome != nullptr ? nome : "";
  GravarLog(3, "  CriarAssinaturaArquivo(%s, %x, %d)\n", arquivo.c_str(), EnderecoTrace(msg), tam);
  const std::string falha_abrir = FormatarTexto("Não consegue abrir arquivo %s!\n", arquivo.c_str());

  DescritorArquivo fd;
  struct stat st {};
  // fstat asks the open descriptor, so size and time belong to the file that is read even if the
  // name is replaced meanwhile.
  if (arquivo.empty() || AbrirArquivoRegular(arquivo, fd) != 0 || ::fstat(fd.Fd(), &st) != 0) {
    return Falhar(msg, tam, "E#C1700", falha_abrir);
  }
  if (const auto& gancho = Gancho()) gancho(arquivo);

  const std::string assinatura = arquivo + kExtensaoAssinatura;
  struct stat st_ass {};
  if (::lstat(assinatura.c_str(), &st_ass) == 0 && S_ISREG(st_ass.st_mode) &&
      MaisNovo(st_ass.st_mtim, st.st_mtim)) {
    GravarLog(3, "  retorno CriarAssinaturaArquivo: %s em dia\n", assinatura.c_str());
    return 0;
  }

  const BlocosAssinatura b = CalcularBlocosAssinatura(st.st_size);
  std::vector<DigestoMD5> tabela;
  ResultadoDigestos lidos = DigerirBlocos(fd.Fd(), b.blocos, b.tamanho_bloco, st.st_size, tabela);
  RegistrarDigestos(tabela);
  // A file that shrank since fstat yields fewer bytes than st_size and fails here; one that grew
  // is read only up to the old size.
  if (lidos.erro != 0 || lidos.bytes != st.st_size || static_cast<std::int64_t>(tabela.size()) != b.blocos) {
    // Digests of a file not read whole would be refused by the server.
    return Falhar(msg, tam, "E#C1700", falha_abrir);
  }

  ArquivoTemporario temporario;
  if (int erro = temporario.Criar(assinatura, kModoAssinatura); erro != 0) {
    return Falhar(msg, tam, "E#C1701",
                  FormatarTexto("Erro ao tentar criar o arquivo %s.\n%s", assinatura.c_str(),
                                TextoErroSistema(erro).c_str()));
  }
  std::size_t gravados = 0;
  int erro = GravarTudo(temporario.Fd(), tabela.data(), tabela.size() * kTamDigestoMD5, &gravados);
  // A write that stopped partway has its own code; one that failed before the first byte goes on
  // to E#C1702.
  if (erro != 0 && gravados > 0 && gravados < tabela.size() * kTamDigestoMD5) {
    return Falhar(msg, tam, "E#C1703",
                  FormatarTexto("Gravação incompleta no arquivo %s.", assinatura.c_str()));
  }
  ResultadoGravacao r{erro, PassoGravacao::Gravar};
  if (erro == 0) r = temporario.Colocar(Colocacao::Substituindo);
  if (r.passo == PassoGravacao::Gravar) {
    return Falhar(msg, tam, "E#C1702",
                  FormatarTexto("Erro de gravação no arquivo %s.\n%s", assinatura.c_str(),
                                TextoErroSistema(r.erro).c_str()));
  }
  if (!r.Ok()) {
    return Falhar(msg, tam, "E#C1701",
                  FormatarTexto("Erro ao tentar criar o arquivo %s.\n%s", assinatura.c_str(),
                                TextoErroSistema(r.erro).c_str()));
  }
  GravarLog(3, "  retorno CriarAssinaturaArquivo: 0\n");
  return 0;
}

// An empty function switches the hook off, as CriarAssinaturaArquivo tests it before the call.
void DefinirGanchoAssinatura(std::function<void(const std::string&)> gancho) { Gancho() = std::move(gancho); }
