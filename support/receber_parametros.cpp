#include "support/receber_parametros.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"
#include "platform/partes_caminho.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/parametros.h"

namespace {

struct Falha {
  const char* codigo = nullptr;
  std::string texto;
};

// The header "VERSAO;f1;f2;f3;f4;size;" within the bytes read. Runs of ";"
// count as one, and each field must end with ";" before the end of what was
// read (or a zero byte). Gives the size and where the body starts.
bool LerCabecalho(const std::vector<unsigned char>& dados, std::size_t lidos, long long& tamanho,
                  std::size_t& inicio_corpo) {
  std::vector<std::string_view> campos;
  std::size_t pos = 0;
  auto caractere = [&](std::size_t i) { return static_cast<char>(dados[i]); };
  while (campos.size() < static_cast<std::size_t>(kCamposCabecalhoPacote)) {
    while (pos < lidos && caractere(pos) == ';') ++pos;
    std::size_t inicio = pos;
    while (pos < lidos && caractere(pos) != ';' && caractere(pos) != '\0') ++pos;
    if (pos >= lidos || caractere(pos) == '\0') return false;
    campos.emplace_back(reinterpret_cast<const char*>(dados.data()) + inicio, pos - inicio);
    ++pos;  // past the ";"
  }
  if (campos[0] != "VERSAO") return false;
  // Leading-digits conversion of the size.
  std::string_view texto = campos.back();
  std::size_t i = 0;
  while (i < texto.size() && (texto[i] == ' ' || texto[i] == '\t')) ++i;
  bool negativo = i < texto.size() && texto[i] == '-';
  if (i < texto.size() && (texto[i] == '-' || texto[i] == '+')) ++i;
  long long valor = 0;
  for (; i < texto.size() && texto[i] >= '0' && texto[i] <= '9'; ++i) {
    if (valor < (1LL << 40)) valor = valor * 10 + (texto[i] - '0');
  }
  tamanho = negativo ? -valor : valor;
  inicio_corpo = pos;
  return true;
}

// Writes every byte; 0, or the failure E#C0758 (a write failed) or E#C0759
// (a write made no progress).
bool GravarTudoNovo(int fd, const unsigned char* bytes, std::size_t n, const std::string& novo,
                    Falha& falha) {
  std::size_t total = 0;
  while (total < n) {
    ssize_t gravados = write(fd, bytes + total, n - total);
    if (gravados < 0) {
      if (errno == EINTR) continue;
      falha = {"E#C0758", FormatarTexto("Erro de gravação no arquivo %s.\n%s", novo.c_str(),
                                        TextoErroSistema(errno).c_str())};
      return false;
    }
    if (gravados == 0) {
      falha = {"E#C0759", FormatarTexto("Gravação incompleta no arquivo %s.", novo.c_str())};
      return false;
    }
    total += static_cast<std::size_t>(gravados);
  }
  return true;
}

// The ".NOVO" file until it is renamed into place; removed otherwise.
class ArquivoNovo {
 public:
  explicit ArquivoNovo(std::string nome) : nome_(std::move(nome)) {}
  ~ArquivoNovo() {
    arquivo_.Fechar();
    if (criado_) unlink(nome_.c_str());
  }
  // A stale file of an earlier attempt is removed first, so an O_EXCL
  // creation never writes through a link left in its place.
  int Criar(mode_t modo) {
    if (unlink(nome_.c_str()) != 0 && errno != ENOENT) return errno;
    int fd = open(nome_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo);
    if (fd < 0) return errno;
    arquivo_ = DescritorArquivo(fd);
    criado_ = true;
    if (fchmod(fd, modo) != 0) return errno;  // the umask must not change the mode
    return 0;
  }
  int Fd() const { return arquivo_.Fd(); }
  ResultadoGravacao Colocar(const std::string& destino) {
    const ResultadoGravacao r = ColocarNomeado(arquivo_, nome_, destino, Colocacao::Substituindo);
    if (r.passo == PassoGravacao::Nenhum || r.passo == PassoGravacao::Pasta) criado_ = false;
    return r;
  }
  const std::string& Nome() const { return nome_; }

 private:
  std::string nome_;
  DescritorArquivo arquivo_;
  bool criado_ = false;
};

bool Instalar(const std::string& recebido, const std::string& destino, Falha& falha) {
  // 1. The received file: no link, a regular file.
  DescritorArquivo entrada;
  if (int erro = AbrirArquivoRegular(recebido, entrada)) {
    falha = {"E#C0750", FormatarTexto("Erro ao tentar abrir o arquivo %s.\n%s", recebido.c_str(),
                                      TextoErroSistema(erro).c_str())};
    return false;
  }
  GravarLog(3, "   Abriu arquivo[%d]: %s\n", entrada.Fd(), recebido.c_str());

  // 2. "<destino>.NOVO", with the destination's mode.
  mode_t modo = kModoNovoArquivoParametros;
  struct stat st_destino {};
  if (stat(destino.c_str(), &st_destino) == 0) modo = st_destino.st_mode & 07777;
  ArquivoNovo novo(destino + ".NOVO");
  if (int erro = destino.empty() ? EINVAL : novo.Criar(modo)) {
    falha = {"E#C0751", FormatarTexto("Erro ao tentar criar o arquivo %s.\n%s", novo.Nome().c_str(),
                                      TextoErroSistema(erro).c_str())};
    return false;
  }

  // 3. Up to the package's limit.
  std::vector<unsigned char> dados(kTamMaximoPacoteParametros);
  long lidos = LerTudo(entrada.Fd(), dados.data(), dados.size());
  if (lidos < 0) {
    falha = {"E#C0752", FormatarTexto("Erro de leitura no arquivo %s.\n%s", recebido.c_str(),
                                      TextoErroSistema(errno).c_str())};
    return false;
  }

  // 4. The header.
  long long tamanho = 0;
  std::size_t inicio_corpo = 0;
  if (!LerCabecalho(dados, static_cast<std::size_t>(lidos), tamanho, inicio_corpo)) {
    falha = {"E#C0754", FormatarTexto("Formato incorreto do arquivo %s\n", recebido.c_str())};
    return false;
  }
  if (tamanho == 0) {
    falha = {"E#C0755", FormatarTexto("Formato incorreto do arquivo %s\n", recebido.c_str())};
    return false;
  }

  // 5. The body.
  std::vector<unsigned char> descomprimido(kTamMaximoParametrosDescomprimidos);
  uLongf tam_descomprimido = static_cast<uLongf>(descomprimido.size());
  int z = uncompress(descomprimido.data(), &tam_descomprimido, dados.data() + inicio_corpo,
                     static_cast<uLong>(static_cast<std::size_t>(lidos) - inicio_corpo));
  if (z != Z_OK) {
    falha = {"E#C0756", FormatarTexto("Erro na descompressão do arquivo %s (%s)\n",
                                      recebido.c_str(), zError(z))};
    return false;
  }
  if (static_cast<long long>(tam_descomprimido) != tamanho) {
    falha = {"E#C0757",
             FormatarTexto("Arquivo %s descomprimido com tamanho incorreto\n", recebido.c_str())};
    return false;
  }

  // 6. The new file (on disk, with its flush, before it replaces the old one).
  if (!GravarTudoNovo(novo.Fd(), descomprimido.data(), tam_descomprimido, novo.Nome(), falha)) {
    return false;
  }
  // 7. Nothing may follow the limit.
  unsigned char mais = 0;
  long extra = LerTudo(entrada.Fd(), &mais, 1);
  if (extra < 0) {
    falha = {"E#C0752", FormatarTexto("Erro de leitura no arquivo %s.\n%s", recebido.c_str(),
                                      TextoErroSistema(errno).c_str())};
    return false;
  }
  if (extra > 0) {
    falha = {"E#C0753", FormatarTexto("Tamanho incorreto do arquivo %s\n", recebido.c_str())};
    return false;
  }
  entrada.Fechar();

  // The new file must read as a parameter file before it replaces the one in use.
  std::string msg_leitura;
  if (LerTabelasParametros(novo.Nome(), msg_leitura) == nullptr) {
    falha = {"E#C0762", FormatarTexto("Arquivo %s não contém parâmetros válidos.\n%s",
                                      novo.Nome().c_str(), msg_leitura.c_str())};
    return false;
  }

  // 8. One rename replaces the destination: readers find the old or the new file.
  const ResultadoGravacao r = novo.Colocar(destino);
  if (r.passo == PassoGravacao::Gravar) {
    falha = {"E#C0758", FormatarTexto("Erro de gravação no arquivo %s.\n%s", novo.Nome().c_str(),
                                      TextoErroSistema(r.erro).c_str())};
    return false;
  }
  if (r.passo == PassoGravacao::Colocar) {
    falha = {"E#C0761", FormatarTexto("Não conseguiu mover arquivo\n%s para\n%s!\n%s\n",
                                      novo.Nome().c_str(), destino.c_str(),
                                      TextoErroSistema(r.erro).c_str())};
    return false;
  }
  if (r.passo == PassoGravacao::Pasta) {
    // The file is in place; only its durability across a crash is in doubt.
    GravarLog(0, "ReceberNovosParametros: fsync da pasta %s falhou: %s\n", PastaDe(destino).c_str(),
              TextoErroSistema(r.erro).c_str());
  }
  return true;
}

}  // namespace

int ReceberNovosParametros(const char* recebido, const char* destino, char* msg, int tam) {
  const std::string nome_recebido = recebido != nullptr ? recebido : "";
  const std::string nome_destino = destino != nullptr ? destino : "";
  GravarLog(3, "ReceberNovosParametros(%s, %s, %x, %d)\n", nome_recebido.c_str(),
            nome_destino.c_str(), EnderecoTrace(msg), tam);
  CopiarTextoCortado(msg, tam, std::string());
  Falha falha;
  if (!Instalar(nome_recebido, nome_destino, falha)) {
    RelatarFalhaUtilitario(msg, tam, 3, falha.codigo, falha.texto);
    return -1;
  }
  return 0;
}
