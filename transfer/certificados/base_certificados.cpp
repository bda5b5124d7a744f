// The certificate base: opening with the two pass phrases, the row callback
// and the queries that write the certificate and key files.
#include "transfer/certificados/base_certificados.h"

#include <fcntl.h>
#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/copia_arquivo.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/falhas_processo.h"
#include "support/log.h"
#include "support/protecao/protecao_senhas.h"
#include "configuracao/configuracao.h"

namespace {

// Page settings the base is made with: AES-256-CBC pages (SQLCipher's
// cipher), PBKDF2-HMAC-SHA1 with 4000 iterations over the pass phrase and
// the salt at the start of the file, 1024-byte pages, no page HMAC (so each
// page reserves only the 16 bytes of its IV).
constexpr const char* kAjustesCifra[] = {
    "PRAGMA cipher_use_hmac = OFF;",
    "PRAGMA kdf_iter = 4000;",
    "PRAGMA cipher_page_size = 1024;",
};
constexpr const char* kComandoIntegridade = "PRAGMA integrity_check;";
constexpr int kResultadoNaoEBase = SQLITE_NOTADB;  // 26: what a wrong key gives
constexpr mode_t kModoCertificados = 0644;
constexpr mode_t kModoChave = 0600;

const char* NomeLado(LadoCertificado lado) { return lado == CLIENTE ? "CLIENTE" : "SERVIDOR"; }
const char* ColunaLado(LadoCertificado lado) { return lado == CLIENTE ? "UsarNoZuvTx" : "UsarNoZuvRx"; }

void Apagar(std::string& texto) {
  if (!texto.empty()) OPENSSL_cleanse(texto.data(), texto.size());
  texto.clear();
}

// The two pass phrases of a configured value: the text after the first
// decryption round, and the plain password (the value itself when it does
// not unprotect, as the configuration takes such a value as plain text).
struct SenhasCandidatas {
  TextoSecreto primeira;
  TextoSecreto segunda;
};

SenhasCandidatas DerivarSenhas(const TextoSecreto& armazenada) {
  std::string intermediario;
  std::string plana;
  const bool decifrou = DecifrarTextoAES(armazenada.Revelar(), intermediario, plana) == 0;
  SenhasCandidatas candidatas{TextoSecreto(intermediario), decifrou ? TextoSecreto(plana) : armazenada};
  Apagar(intermediario);
  Apagar(plana);
  return candidatas;
}

struct FecharBase {
  void operator()(sqlite3* base) const { sqlite3_close(base); }
};
using BaseAberta = std::unique_ptr<sqlite3, FecharBase>;

// Runs one statement, with an optional bound text, handing every row to
// CallbackCertificados. Returns the statement's result (SQLITE_OK when it ran
// to its end) and its error text in erro.
int ExecutarComando(sqlite3* base, const std::string& comando, const std::string* parametro,
                    ContextoCertificados& contexto, std::string& erro) {
  erro.clear();
  sqlite3_stmt* preparado = nullptr;
  int resultado = sqlite3_prepare_v2(base, comando.c_str(), -1, &preparado, nullptr);
  if (resultado == SQLITE_OK && parametro != nullptr) {
    resultado = sqlite3_bind_text(preparado, 1, parametro->data(), static_cast<int>(parametro->size()),
                                  SQLITE_TRANSIENT);
  }
  if (resultado == SQLITE_OK && preparado != nullptr) {
    const int colunas = sqlite3_column_count(preparado);
    std::vector<char*> valores(static_cast<std::size_t>(colunas) + 1, nullptr);
    std::vector<char*> nomes(static_cast<std::size_t>(colunas) + 1, nullptr);
    while ((resultado = sqlite3_step(preparado)) == SQLITE_ROW) {
      for (int i = 0; i < colunas; ++i) {
        const auto* texto = sqlite3_column_text(preparado, i);
        valores[static_cast<std::size_t>(i)] = reinterpret_cast<char*>(const_cast<unsigned char*>(texto));
        nomes[static_cast<std::size_t>(i)] = const_cast<char*>(sqlite3_column_name(preparado, i));
      }
      CallbackCertificados(&contexto, colunas, valores.data(), nomes.data());
    }
    if (resultado == SQLITE_DONE) resultado = SQLITE_OK;
  }
  if (resultado != SQLITE_OK) erro = sqlite3_errmsg(base);
  sqlite3_finalize(preparado);
  return resultado;
}

// Opens the base read-only.
int AbrirSomenteLeitura(const std::string& arquivo, BaseAberta& base) {
  sqlite3* aberta = nullptr;
  const int resultado = sqlite3_open_v2(arquivo.c_str(), &aberta, SQLITE_OPEN_READONLY, nullptr);
  base.reset(aberta);
  return resultado;
}

// Gives the base its pass phrase and page settings, then runs the integrity
// check. An empty pass phrase leaves the file unkeyed, which an encrypted
// base answers with SQLITE_NOTADB.
int VerificarComSenha(sqlite3* base, const TextoSecreto& senha, ContextoCertificados& contexto,
                      std::string& erro) {
  int resultado = SQLITE_OK;
  if (!senha.Vazio()) {
    resultado = sqlite3_key(base, senha.Revelar().data(), static_cast<int>(senha.Tamanho()));
    for (const char* ajuste : kAjustesCifra) {
      if (resultado != SQLITE_OK) break;
      resultado = sqlite3_exec(base, ajuste, nullptr, nullptr, nullptr);
    }
  }
  if (resultado != SQLITE_OK) {
    erro = sqlite3_errmsg(base);
    return resultado;
  }
  return ExecutarComando(base, kComandoIntegridade, nullptr, contexto, erro);
}

int ErroBase(sqlite3* base, int resultado) { return base != nullptr ? sqlite3_errcode(base) : resultado; }
std::string MensagemBase(sqlite3* base, int resultado) {
  return base != nullptr ? sqlite3_errmsg(base) : sqlite3_errstr(resultado);
}

// ---- Writing the values of a row ----

// Writes texto to the context's file; a failure logs codigo_erro (a failed
// write) or codigo_curto (a short one) and sets FalhaBaseCertificados.
bool GravarSaida(ContextoCertificados& c, std::string_view texto, const char* codigo_erro,
                 const char* codigo_curto) {
  std::size_t gravados = 0;
  const int erro = GravarTudo(c.fd, texto.data(), texto.size(), &gravados);
  if (erro == 0) return true;
  if (gravados == 0) {
    GravarLog(0, "%s: Erro de gravação em %s: %s\n", codigo_erro, c.nome_arquivo.c_str(),
              TextoErroSistema(erro).c_str());
  } else {
    GravarLog(0, "%s: Gravação incompleta em %s: gravou %d bytes de um total de %d bytes\n", codigo_curto,
              c.nome_arquivo.c_str(), static_cast<int>(gravados), static_cast<int>(texto.size()));
  }
  FalhaBaseCertificados.store(1);
  return false;
}

bool GravarValor(ContextoCertificados& c, std::string_view texto) {
  return GravarSaida(c, texto, "E#C6500", "E#C6501");
}

// A PEM text stored with "]" for its line breaks, written as PEM and one
// line break. The copy is wiped: it may be a private key.
bool GravarPEM(ContextoCertificados& c, const char* valor) {
  std::string pem = valor;
  for (char& ch : pem) {
    if (ch == ']') ch = '\n';
  }
  const bool gravou = GravarValor(c, pem);
  Apagar(pem);
  return gravou && GravarSaida(c, "\n", "E#C6502", "E#C6503");
}

void CopiarSeQuerido(std::string* destino, const char* valor) {
  if (destino != nullptr) *destino = valor;
}

// The common name of the "Subject:" pieces of a "Detalhes" text.
void LerDetalhes(ContextoCertificados& c, const char* valor) {
  std::string_view detalhes(valor, strnlen(valor, kTamMaximoDetalhes));
  std::size_t inicio = 0;
  while (inicio <= detalhes.size()) {
    std::size_t fim = detalhes.find(']', inicio);
    if (fim == std::string_view::npos) fim = detalhes.size();
    const std::string peca(detalhes.substr(inicio, fim - inicio));
    inicio = fim + 1;
    if (peca.find("Subject:") == std::string::npos) continue;
    GravarLog(3, "%s\n", peca.c_str());
    std::size_t marca = peca.find("CN=");
    std::size_t tamanho_marca = 3;
    if (marca == std::string::npos) {
      marca = peca.find("CN = ");
      tamanho_marca = 5;
    }
    if (marca == std::string::npos) continue;
    std::string nome = peca.substr(marca + tamanho_marca);
    nome = nome.substr(0, nome.find(' '));
    nome = nome.substr(0, nome.find(','));
    if (nome.size() > kTamNomeComum - 1) nome.resize(kTamNomeComum - 1);
    CopiarSeQuerido(c.nome_comum, nome.c_str());
    GravarLog(3, "CommonName: %s\n", nome.c_str());
  }
}

// ---- Output files ----

// A certificate file written under a temporary name and put in place when
// the query ends, so that a reader never sees half of it.
class SaidaCertificados {
 public:
  // 0 or an errno value.
  int Criar(const std::string& arquivo) { return temporario_.Criar(arquivo, kModoCertificados); }
  int Fd() const { return temporario_.Fd(); }
  // Puts the file in place, as written; a failure is a failure of the base.
  void Colocar(const std::string& arquivo) {
    if (const int erro = temporario_.Colocar(true); erro != 0) {
      GravarLog(0, "E#C6500: Erro de gravação em %s: %s\n", arquivo.c_str(), TextoErroSistema(erro).c_str());
      FalhaBaseCertificados.store(1);
    }
  }

 private:
  ArquivoTemporario temporario_;
};

// The key file: any file of that name goes first, then a new one is made
// 0600 (O_EXCL, no link followed), so no one else's file receives the key.
int CriarArquivoChave(const std::string& arquivo, DescritorArquivo& saida) {
  if (::unlink(arquivo.c_str()) != 0 && errno != ENOENT) return errno;
  const int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kModoChave);
  if (fd < 0) return errno;
  saida = DescritorArquivo(fd);
  return 0;
}

}  // namespace

sqlite3* IniciarBaseCertificados(int forcar) {
  GravarLog(3, "  IniciarBaseCertificados(%d)\n", forcar);
  const auto configuracao = ObterConfiguracaoTEF();
  const std::string& arquivo = configuracao->nome_base_certificados;
  const SenhasCandidatas senhas = DerivarSenhas(configuracao->senha_base_certificados);

  struct stat estado {};
  if (::stat(arquivo.c_str(), &estado) != 0) {
    const int erro = errno;
    GravarLog(0, "E#C6505: Não conseguiu abrir o arquivo %s. Erro %d - %s\n", arquivo.c_str(), erro,
              TextoErroSistema(erro).c_str());
    if (forcar) FalhaBaseCertificados.store(1);
    GravarLog(3, "  retorno IniciarBaseCertificados: NULL\n");
    return nullptr;
  }

  BaseAberta base;
  ContextoCertificados contexto;
  std::string erro;
  int resultado = AbrirSomenteLeitura(arquivo, base);
  if (resultado != SQLITE_OK) {
    GravarLog(0, "E#C6506: Não conseguiu abrir o arquivo %s. Erro %d - %s\n", arquivo.c_str(),
              ErroBase(base.get(), resultado), MensagemBase(base.get(), resultado).c_str());
    FalhaBaseCertificados.store(1);
    GravarLog(3, "  retorno IniciarBaseCertificados: NULL\n");
    return nullptr;
  }
  resultado = VerificarComSenha(base.get(), senhas.primeira, contexto, erro);
  if (resultado != SQLITE_OK) {
    base.reset();
    contexto = ContextoCertificados{};
    resultado = AbrirSomenteLeitura(arquivo, base);
    if (resultado != SQLITE_OK) {
      GravarLog(0, "E#C6507: Não conseguiu abrir o arquivo %s. Erro %d - %s\n", arquivo.c_str(),
                ErroBase(base.get(), resultado), MensagemBase(base.get(), resultado).c_str());
      FalhaBaseCertificados.store(1);
      GravarLog(3, "  retorno IniciarBaseCertificados: NULL\n");
      return nullptr;
    }
    resultado = VerificarComSenha(base.get(), senhas.segunda, contexto, erro);
    if (resultado != SQLITE_OK) {
      if (resultado == kResultadoNaoEBase) {
        GravarLog(1, "E#C6518: Não conseguiu abrir a base de certificados!\n");
      } else {
        GravarLog(1, "E#C6508: Erro na execução de %s\n%s\n", kComandoIntegridade, erro.c_str());
      }
      GravarLog(3, "  retorno IniciarBaseCertificados: NULL\n");
      return nullptr;
    }
  }
  if (contexto.integridade != 1) {
    GravarLog(0, "E#C6509: Base de certificados não está íntegra!\n");
    FalhaBaseCertificados.store(1);
    GravarLog(3, "  retorno IniciarBaseCertificados: NULL\n");
    return nullptr;
  }
  GravarLog(3, "  retorno IniciarBaseCertificados: %x\n", EnderecoTrace(base.get()));
  return base.release();
}

int CallbackCertificados(void* dados, int colunas, char** valores, char** nomes) {
  auto& c = *static_cast<ContextoCertificados*>(dados);
  GravarLog(3, "  CallbackCertificados(%x = %d, %d, %x, %x)\n", EnderecoTrace(dados), c.integridade, colunas,
            EnderecoTrace(valores), EnderecoTrace(nomes));
  const bool com_saida = c.fd >= 0;
  for (int i = 0; i < colunas; ++i) {
    const char* valor = valores[i];
    if (valor == nullptr || nomes[i] == nullptr) continue;
    const std::string_view nome = nomes[i];
    bool gravou = true;
    if (nome == "Detalhes") {
      LerDetalhes(c, valor);
    } else if (nome == "integrity_check") {
      if (std::strcmp(valor, "ok") == 0) c.integridade = 1;
    } else if (nome == "Senha") {
      if (c.senha != nullptr) *c.senha = TextoSecreto(valor);
    } else if (nome == "ProviderName") {
      CopiarSeQuerido(c.provider_name, valor);
    } else if (nome == "ProviderType") {
      CopiarSeQuerido(c.provider_type, valor);
    } else if (nome == "ContainerName") {
      CopiarSeQuerido(c.container_name, valor);
    } else if (nome == "ContainerType") {
      CopiarSeQuerido(c.container_type, valor);
    } else if (nome == "Dono") {
      if (c.dono != nullptr) {
        *c.dono = valor;
        GravarLog(3, "Dono: %s\n", valor);
      }
      if (com_saida) gravou = GravarValor(c, FormatarTexto("Dono: %s\n", valor));
    } else if (nome == "Emitente") {
      CopiarSeQuerido(c.emitente, valor);
      if (com_saida) gravou = GravarValor(c, FormatarTexto("Emitente: %s\n", valor));
    } else if (nome == "DataInicial") {
      if (com_saida) gravou = GravarValor(c, FormatarTexto("Validade de %s", valor));
    } else if (nome == "DataFinal") {
      if (com_saida) gravou = GravarValor(c, FormatarTexto(" até %s\n", valor));
    } else if (nome == "Certificado" || nome == "Chave") {
      if (com_saida) gravou = GravarPEM(c, valor);
    }
    if (!gravou) break;  // the rest of this row is skipped
  }
  GravarLog(3, "  retorno CallbackCertificados\n");
  return 0;
}

namespace {

// The output of an export, under its temporary name until it is put in
// place; a failure is logged with the caller's code and marks the base.
bool CriarSaida(SaidaCertificados& saida, const std::string& arquivo, const char* codigo) {
  if (const int erro = saida.Criar(arquivo); erro != 0) {
    GravarLog(0, "%s: Não conseguiu criar %s. Erro %d - %s\n", codigo, arquivo.c_str(), erro,
              TextoErroSistema(erro).c_str());
    FalhaBaseCertificados.store(1);
    return false;
  }
  return true;
}

// The certificates that comando selects, written into arquivo as the
// callback prints them (the common name into cn, when asked). A failed query
// is logged by falha(base, result, error text) and marks the base; the file
// is put in place with what was written.
template <typename Falha>
void ExportarCertificados(const std::string& arquivo, const char* codigo_criar, const std::string& comando,
                          std::string* cn, Falha falha) {
  BaseAberta base(IniciarBaseCertificados(1));
  if (base == nullptr) return;
  SaidaCertificados saida;
  if (!CriarSaida(saida, arquivo, codigo_criar)) return;
  ContextoCertificados contexto;
  contexto.fd = saida.Fd();
  contexto.nome_arquivo = arquivo;
  contexto.nome_comum = cn;
  std::string erro;
  if (const int resultado = ExecutarComando(base.get(), comando, nullptr, contexto, erro); resultado != SQLITE_OK) {
    falha(base.get(), resultado, erro);
    FalhaBaseCertificados.store(1);
  }
  saida.Colocar(arquivo);
}

}  // namespace

void ObterCertificadosAC(const std::string& arquivo) {
  GravarLog(3, "  ObterCertificadosAC(%s)\n", arquivo.c_str());
  const std::string comando =
      "SELECT Dono, Emitente, DataInicial, DataFinal, Certificado  from 'Certificados' where Tipo = 'AC';";
  ExportarCertificados(arquivo, "E#C6510", comando, nullptr, [&comando](sqlite3*, int, const std::string& erro) {
    GravarLog(0, "E#C6511: Erro na execução de %s. Erro %s\n", comando.c_str(), erro.c_str());
  });
  GravarLog(3, "  retorno ObterCertificadosAC\n");
}

void ObterCertificado(LadoCertificado lado, const std::string& arquivo, std::string* cn) {
  GravarLog(3, "  ObterCertificado(%s, %s, %x, %d)\n", NomeLado(lado), arquivo.c_str(), EnderecoTrace(cn),
            static_cast<int>(kTamNomeComum));
  const std::string comando =
      FormatarTexto("SELECT Certificado%s  from 'Certificados' where %s = 1;", ", Detalhes", ColunaLado(lado));
  ExportarCertificados(arquivo, "E#C6512", comando, cn,
                       [&comando](sqlite3* base, int resultado, const std::string& erro) {
                         GravarLog(0, "E#C6513: Erro na execução de %s com código: %d. Erro %d - %s - %s\n",
                                   comando.c_str(), resultado, sqlite3_errcode(base), sqlite3_errmsg(base),
                                   erro.c_str());
                       });
  GravarLog(3, "  retorno ObterCertificado\n");
}

void ObterChave(LadoCertificado lado, const std::string& arquivo, ChaveCertificado& chave) {
  GravarLog(3, "  ObterChave(%s, %s, %x, %d, %x, %d, %x, %d, %x, %d, %x, %d)\n", NomeLado(lado), arquivo.c_str(),
            EnderecoTrace(&chave.senha), 0, EnderecoTrace(&chave.provider_name), 0,
            EnderecoTrace(&chave.provider_type), 0, EnderecoTrace(&chave.container_name), 0,
            EnderecoTrace(&chave.container_type), 0);
  chave = ChaveCertificado{};
  BaseAberta base(IniciarBaseCertificados(1));
  if (base == nullptr) return;
  DescritorArquivo saida;
  if (const int erro = CriarArquivoChave(arquivo, saida); erro != 0) {
    GravarLog(1, "E#C6514: Não conseguiu criar %s. Erro %d - %s\n", arquivo.c_str(), erro,
              TextoErroSistema(erro).c_str());
    return;
  }
  ContextoCertificados contexto;
  contexto.fd = saida.Fd();
  contexto.nome_arquivo = arquivo;
  contexto.senha = &chave.senha;
  std::string comando;
  if (lado == CLIENTE) {
    contexto.provider_name = &chave.provider_name;
    contexto.provider_type = &chave.provider_type;
    contexto.container_name = &chave.container_name;
    contexto.container_type = &chave.container_type;
    comando =
        "SELECT Senha, Chave, ProviderName, ProviderType, ContainerName, ContainerType  from 'Certificados' "
        "where UsarNoZuvTx = 1;";
  } else {
    comando = "SELECT Senha, Chave  from 'Certificados' where UsarNoZuvRx = 1;";
  }
  std::string erro;
  if (const int resultado = ExecutarComando(base.get(), comando, nullptr, contexto, erro); resultado != SQLITE_OK) {
    GravarLog(1, "E#C6515: Erro na execução de %s com código: %d. Erro %d - %s - %s\n", comando.c_str(), resultado,
              sqlite3_errcode(base.get()), sqlite3_errmsg(base.get()), erro.c_str());
  }
  if (const int erro_fechar = saida.Fechar(); erro_fechar != 0) {
    GravarLog(0, "E#C6500: Erro de gravação em %s: %s\n", arquivo.c_str(), TextoErroSistema(erro_fechar).c_str());
    FalhaBaseCertificados.store(1);
  }
  GravarLog(3, "  retorno ObterChave\n");
}

int ObterCadeiaCertificados(LadoCertificado lado, const std::string& arquivo) {
  GravarLog(3, "  ObterCadeiaCertificados(%s, %s)\n", NomeLado(lado), arquivo.c_str());
  BaseAberta base(IniciarBaseCertificados(1));
  if (base == nullptr) return 0;
  std::string dono;
  std::string emitente;
  ContextoCertificados contexto;
  contexto.dono = &dono;
  contexto.emitente = &emitente;
  const std::string comando = FormatarTexto("SELECT Dono, Emitente  from 'Certificados' where %s = 1;", ColunaLado(lado));
  std::string erro;
  if (ExecutarComando(base.get(), comando, nullptr, contexto, erro) != SQLITE_OK) {
    GravarLog(0, "E#C6504: Erro na execução de %s. Erro: %s\n", comando.c_str(), erro.c_str());
    FalhaBaseCertificados.store(1);
    return 0;
  }
  SaidaCertificados saida;
  if (!CriarSaida(saida, arquivo, "E#C6516")) return 0;
  contexto.fd = saida.Fd();
  contexto.nome_arquivo = arquivo;
  // The name looked for travels as a bound parameter, never in the text.
  const std::string passo =
      "SELECT Dono, Emitente, Certificado  from 'Certificados' where Tipo = 'AC' and Dono = ?;";
  int resultado = 0;
  for (int i = 0; i < kPassosCadeia; ++i) {
    const std::string procurado = emitente;
    emitente.clear();
    if (ExecutarComando(base.get(), passo, &procurado, contexto, erro) != SQLITE_OK) {
      GravarLog(0, "E#C6517: Erro na execução de %s. Erro %s\n", passo.c_str(), erro.c_str());
      FalhaBaseCertificados.store(1);
      break;
    }
    if (emitente.empty()) break;  // the issuer is not in the base
    if (dono == emitente) {       // a self-signed root
      resultado = 1;
      break;
    }
  }
  saida.Colocar(arquivo);
  GravarLog(3, "  retorno ObterCadeiaCertificados: %d\n", resultado);
  return resultado;
}
