/*
 * Builds an XML report of counters for the running transmitter and swaps it into place beside the
 * history file, so other programs can read its state. Gravar drives everything: it refreshes the
 * instance list when the tables or the generation counter change, applies the minimum interval,
 * reads the process counters, has Montar compose the whole text in memory, then writes a temporary
 * file and renames it over the final one. Two static row tables decide which rows appear and in
 * what order, and small helpers turn each value into escaped text. The instance list holds indexes
 * into the parameter tables, so list and tables are kept together and replaced together.
 */
#include "transmitter/contadores/arquivo_contadores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <set>

#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"
#include "platform/processo.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/arquivo_ini.h"
#include "support/data_hora.h"
#include "support/falha_utilitario.h"
#include "configuracao/chaves_configuracao.h"
#include "configuracao/consulta_configuracao.h"

namespace {

// The mode counts only when open creates the file, and the umask still trims it; a temporary file
// that already exists keeps the mode it has.
constexpr mode_t kModoArquivoContadores = 0644;  // read by zuvlocal; holds no secret

// Atomic so that a request can come from a thread other than the one in Gravar. Gravar compares it
// with the last value it handled, so several requests between two calls cost one rebuild.
std::atomic<std::uint64_t> GeracaoContadores{0};

using Tipo = TipoValorContador;

// Everything an information row may show, for one write.
struct DadosInfo {
  // The references point at objects that Montar holds for the length of one call, so a DadosInfo
  // must not be kept after Montar returns.
  const InfosGeraisContadores& gerais;
  const ConfiguracaoTEF& cfg;
  const ContadoresProcesso& processo;
  const ErrosRecentes& erros;
  std::int64_t data_atual;  // DDMMYYhhmmss
  int id_processo;
  const std::string& usuario;
};

// Result of one row's function. Only the field that matches the row's tipo is read: texto for
// Texto, tamanho_senha for Senha, numero for the integer types.
struct ValorInfo {
  std::string texto;
  std::int64_t numero = 0;
  std::size_t tamanho_senha = 0;
};

// Says how Montar expands a row: one value, the dates or the texts of an error ring, or a pair of
// infos for each authority in the tables.
enum class Forma { Valor, AnelDatas, AnelTextos, PorAutoridade };

// One row of the information table. The forma decides which pointer Montar calls: valor for
// Forma::Valor, anel for the two ring forms, neither for PorAutoridade. A row whose forma and
// pointer disagree would make Montar call through null.
struct LinhaInfo {
  const char* nome;
  Tipo tipo;
  Forma forma;
  ValorInfo (*valor)(const DadosInfo&);
  const AnelErros& (*anel)(const ErrosRecentes&);
};

// Short constructors that keep the row table readable; each fills the one field its type uses and
// leaves the others empty or zero.
ValorInfo N(std::int64_t n) { return ValorInfo{{}, n, 0}; }
ValorInfo T(std::string t) { return ValorInfo{std::move(t), 0, 0}; }
ValorInfo S(std::size_t n) { return ValorInfo{{}, 0, n}; }
const AnelErros& Graves(const ErrosRecentes& e) { return e.graves; }
const AnelErros& Diversos(const ErrosRecentes& e) { return e.diversos; }

// The 55 information rows, in the file's order.
const LinhaInfo kLinhasInfo[] = {
    {"Versão do arquivo de parâmetros no ZUVSEND", Tipo::Inteiro32, Forma::Valor,
     [](const DadosInfo& d) { return N(d.gerais.versao_parametros); }, nullptr},
    {"Versão do ZUVSEND", Tipo::Inteiro32, Forma::Valor, [](const DadosInfo& d) { return N(d.gerais.versao_programa); },
     nullptr},
    {"Data da ativação do ZUVSEND", Tipo::Inteiro64, Forma::Valor,
     [](const DadosInfo& d) { return N(d.gerais.hora_inicio); }, nullptr},
    {"Data no ZUVSEND", Tipo::Inteiro64, Forma::Valor, [](const DadosInfo& d) { return N(d.data_atual); }, nullptr},
    {"% Processor Time", Tipo::Inteiro64, Forma::Valor,
     [](const DadosInfo& d) { return N(d.processo.PercentualProcessador); }, nullptr},
    {"% Privileged Time", Tipo::Inteiro64, Forma::Valor,
     [](const DadosInfo& d) { return N(d.processo.PercentualPrivilegiado); }, nullptr},
    {"% User Time", Tipo::Inteiro64, Forma::Valor, [](const DadosInfo& d) { return N(d.processo.PercentualUsuario); },
     nullptr},
    {"Elapsed Time", Tipo::Inteiro64, Forma::Valor, [](const DadosInfo& d) { return N(d.processo.TempoDecorrido); },
     nullptr},
    {"Handle Count", Tipo::Inteiro64, Forma::Valor, [](const DadosInfo& d) { return N(d.processo.NumeroHandles); },
     nullptr},
    {"Private Bytes", Tipo::Inteiro64, Forma::Valor, [](const DadosInfo& d) { return N(d.processo.BytesPrivados); },
     nullptr},
    {"Thread Count", Tipo::Inteiro64, Forma::Valor, [](const DadosInfo& d) { return N(d.processo.NumeroThreads); },
     nullptr},
    {"Virtual Bytes", Tipo::Inteiro64, Forma::Valor, [](const DadosInfo& d) { return N(d.processo.BytesVirtuais); },
     nullptr},
    {"Working Set", Tipo::Inteiro64, Forma::Valor, [](const DadosInfo& d) { return N(d.processo.ConjuntoTrabalho); },
     nullptr},
    {"Update Time", Tipo::Inteiro64, Forma::Valor, [](const DadosInfo& d) { return N(d.processo.DataHoraLeitura); },
     nullptr},
    {"Diretório de Arquivos a Enviar", Tipo::Texto, Forma::Valor,
     [](const DadosInfo& d) { return T(d.cfg.diretorio_transmitir); }, nullptr},
    {"Diretório de Temporários", Tipo::Texto, Forma::Valor,
     [](const DadosInfo& d) { return T(d.cfg.diretorio_temporario); }, nullptr},
    {"Diretório de Arquivos Encriptados", Tipo::Texto, Forma::Valor,
     [](const DadosInfo& d) { return T(d.cfg.diretorio_encriptados); }, nullptr},
    {"Diretorio de Arquivos Rejeitados", Tipo::Texto, Forma::Valor,
     [](const DadosInfo& d) { return T(d.cfg.diretorio_rejeitados); }, nullptr},
    {"Tempo de espera geral", Tipo::Inteiro32, Forma::Valor,
     [](const DadosInfo& d) { return N(d.cfg.tempo_espera_geral); }, nullptr},
    {"Tempo de espera para", Tipo::Inteiro32, Forma::PorAutoridade, nullptr, nullptr},
    {"Funcionar com certificado e-CNPJ tipo A3", Tipo::Inteiro32, Forma::Valor,
     [](const DadosInfo& d) { return N(d.cfg.modo_certificado == ModoCertificado::A3 ? 1 : 0); }, nullptr},
    {"Arquivo de parâmetros", Tipo::Texto, Forma::Valor, [](const DadosInfo& d) { return T(d.cfg.arquivo_parametros); },
     nullptr},
    {"Funcionar com protocolo SSL", Tipo::Inteiro32, Forma::Valor,
     [](const DadosInfo& d) { return N(d.cfg.usar_ssl ? 1 : 0); }, nullptr},
    // The configuration keeps this one protected: its length is the plain text's.
    {"Senha da base de certificados digitais", Tipo::Senha, Forma::Valor,
     [](const DadosInfo& d) {
       // An empty password gives 0 without being unprotected. Otherwise the plain text exists only
       // as a temporary in this expression, and just its length goes on to ValorSenha.
       return S(d.cfg.senha_base_certificados.Vazio()
                    ? 0
                    : DesprotegerSenhaConfiguracao(d.cfg.senha_base_certificados).Tamanho());
     },
     nullptr},
    {"Nome da base de certificados digitais", Tipo::Texto, Forma::Valor,
     [](const DadosInfo& d) { return T(d.cfg.nome_base_certificados); }, nullptr},
    {"Utilizar servidor SOCKS", Tipo::Inteiro32, Forma::Valor, [](const DadosInfo& d) { return N(d.cfg.usar_socks); },
     nullptr},
    {"Servidor SOCKS", Tipo::Texto, Forma::Valor, [](const DadosInfo& d) { return T(d.cfg.servidor_socks); }, nullptr},
    {"Porta SOCKS", Tipo::Inteiro16, Forma::Valor, [](const DadosInfo& d) { return N(d.cfg.porta_socks); }, nullptr},
    {"É SOCKS5", Tipo::Inteiro32, Forma::Valor, [](const DadosInfo& d) { return N(d.cfg.versao_socks == 5 ? 1 : 0); },
     nullptr},
    {"Usar autenticação", Tipo::Inteiro32, Forma::Valor,
     [](const DadosInfo& d) { return N(d.cfg.socks_com_autenticacao ? 1 : 0); }, nullptr},
    {"Usuário de autenticação", Tipo::Texto, Forma::Valor, [](const DadosInfo& d) { return T(d.cfg.usuario_socks); },
     nullptr},
    {"Senha de autenticação", Tipo::Senha, Forma::Valor,
     [](const DadosInfo& d) { return S(d.cfg.senha_socks.Tamanho()); }, nullptr},
    {"Arquivo de Historico", Tipo::Texto, Forma::Valor, [](const DadosInfo& d) { return T(d.cfg.arquivo_historico); },
     nullptr},
    {"Diretorio de Backup de Historico", Tipo::Texto, Forma::Valor,
     [](const DadosInfo& d) { return T(d.cfg.diretorio_backup_historico); }, nullptr},
    {"Tamanho máximo de Histórico", Tipo::Inteiro32, Forma::Valor,
     [](const DadosInfo& d) { return N(d.cfg.tamanho_maximo_historico); }, nullptr},
    {"Arquivo de LOG", Tipo::Texto, Forma::Valor, [](const DadosInfo& d) { return T(d.cfg.nome_arquivo_log); }, nullptr},
    {"Diretorio de Backup de LOG", Tipo::Texto, Forma::Valor,
     [](const DadosInfo& d) { return T(d.cfg.diretorio_backup_log); }, nullptr},
    {"Nivel de LOG", Tipo::Inteiro16, Forma::Valor, [](const DadosInfo& d) { return N(d.cfg.nivel_log); }, nullptr},
    {"Tamanho máximo de LOG", Tipo::Inteiro32, Forma::Valor,
     [](const DadosInfo& d) { return N(d.cfg.tamanho_maximo_log); }, nullptr},
    {"Total de Erros Graves", Tipo::Inteiro32, Forma::Valor, [](const DadosInfo& d) { return N(d.erros.graves.total); },
     nullptr},
    {"Data Últimos Erros Graves", Tipo::Inteiro64, Forma::AnelDatas, nullptr, Graves},
    {"Últimas Mensagens de Erros Graves", Tipo::Texto, Forma::AnelTextos, nullptr, Graves},
    {"Total de Erros Diversos", Tipo::Inteiro32, Forma::Valor,
     [](const DadosInfo& d) { return N(d.erros.diversos.total); }, nullptr},
    {"Data Últimos Erros Diversos", Tipo::Inteiro64, Forma::AnelDatas, nullptr, Diversos},
    {"Últimas Mensagens de Erros Diversos", Tipo::Texto, Forma::AnelTextos, nullptr, Diversos},
    {"Total de Arquivos Bloqueados", Tipo::Inteiro32, Forma::Valor,
     [](const DadosInfo& d) { return N(d.gerais.arquivos_bloqueados); }, nullptr},
    {"Número deste Processo", Tipo::Inteiro32, Forma::Valor, [](const DadosInfo& d) { return N(d.id_processo); },
     nullptr},
    {"Usuário do Programa", Tipo::Texto, Forma::Valor, [](const DadosInfo& d) { return T(d.usuario); }, nullptr},
    {"Versão zuvcheckfile", Tipo::Texto, Forma::Valor, [](const DadosInfo&) { return T(kVersaoZuvcheckfileEsperada); },
     nullptr},
    {"CNPJ do Certificado e-CNPJ", Tipo::Texto, Forma::Valor,
     [](const DadosInfo& d) { return T(d.gerais.cnpj_certificado); }, nullptr},
    {"Validade do Certificado e-CNPJ", Tipo::Texto, Forma::Valor,
     [](const DadosInfo& d) { return T(d.gerais.validade_certificado); }, nullptr},
    {"Tempo Final do Certificado e-CNPJ", Tipo::Inteiro64, Forma::Valor,
     [](const DadosInfo& d) { return N(d.gerais.fim_certificado); }, nullptr},
    {"Mensagem de Erro Grave", Tipo::Texto, Forma::Valor, [](const DadosInfo& d) { return T(d.gerais.erro_grave); },
     nullptr},
    {"Consumo de Memória Inicial", Tipo::Inteiro32, Forma::Valor,
     [](const DadosInfo& d) { return N(d.gerais.memoria_inicial_kb); }, nullptr},
    {"Consumo de Memória Atual", Tipo::Inteiro32, Forma::Valor,
     [](const DadosInfo& d) { return N(d.gerais.memoria_atual_kb); }, nullptr},
};
// Adding or removing a row fails the build until this number is changed too. It counts table rows,
// not infos in the output: a ring with no errors writes nothing, while the per-authority row
// writes two infos for each authority.
static_assert(std::size(kLinhasInfo) == 55 && std::size(kLinhasInfo) <= kMaxLinhasInfo);

// One counter row, tied to a figure by a pointer to member. Montar picks the pointer by tipo, so
// Texto needs texto set and the integer types need numero set. The ListaIPs row leaves both null
// because it reads IpTransmissao directly.
struct LinhaContador {
  const char* nome;
  Tipo tipo;
  std::int64_t FigurasInstancia::*numero;
  std::string FigurasInstancia::*texto;
};

using F = FigurasInstancia;
// Use this only with an integer type: it leaves texto null, and Montar would dereference that for
// a text row.
constexpr LinhaContador Num(const char* nome, Tipo tipo, std::int64_t F::*m) { return {nome, tipo, m, nullptr}; }
constexpr LinhaContador Txt(const char* nome, std::string F::*m) { return {nome, Tipo::Texto, nullptr, m}; }
constexpr Tipo k32 = Tipo::Inteiro32;
constexpr Tipo k64 = Tipo::Inteiro64;

// The 56 counter rows of an instance, in the file's order.
const LinhaContador kLinhasContador[] = {
    Num("Estado da conexão", k32, &F::EstadoConexao),
    Num("Tempo de acesso", k32, &F::TempoAcesso),
    Num("Arquivos para transmitir", k32, &F::ArquivosParaTransmitir),
    Num("Arquivos encriptados", k32, &F::ArquivosEncriptados),
    Num("Tamanho do arquivo transmitido", k64, &F::TamanhoArquivoTransmitido),
    Num("Tempo da última transmissão", k32, &F::TempoUltimaTransmissao),
    Num("Data da última transmissão", k64, &F::DataUltimaTransmissao),
    Num("Arquivos rejeitados", k32, &F::ArquivosRejeitados),
    Num("Arquivos encriptados transmitidos", k32, &F::ArquivosEncriptadosTransmitidos),
    Num("Arquivos transmitidos", k32, &F::ArquivosTransmitidos),
    Num("Tamanho dos arquivos transmitidos", k64, &F::TamanhoArquivosTransmitidos),
    Num("Versão do arquivo de parâmetros no ZUV_SERVER", k32, &F::VersaoParametrosServidor),
    Num("Versão do ZUV_SERVER", k32, &F::VersaoServidor),
    Num("Data do último teste OK", k64, &F::DataUltimoTesteOK),
    Num("Conexões com fim de tempo", k32, &F::ConexoesFimTempo),
    Num("Quedas de conexão", k32, &F::QuedasConexao),
    Num("Conexões recusadas", k32, &F::ConexoesRecusadas),
    Num("Conexões com erro de protocolo", k32, &F::ConexoesErroProtocolo),
    Num("Protocolo recepção", k32, &F::ProtocoloRecepcao),
    Num("Excesso de arquivos para transmitir", k32, &F::ExcessoArquivosTransmitir),
    Num("Excesso de arquivos encriptados", k32, &F::ExcessoArquivosEncriptados),
    Num("Data do arquivo para transmitir mais antigo", k64, &F::DataArquivoTransmitirMaisAntigo),
    Num("Data do lote de transmissão mais antigo", k64, &F::DataLoteMaisAntigo),
    Num("Tamanho Total dos arquivos para transmitir", k64, &F::TamanhoTotalTransmitir),
    Num("Tamanho Total dos arquivos encriptados", k64, &F::TamanhoTotalEncriptados),
    Num("Data do último teste Inativo", k64, &F::DataUltimoTesteInativo),
    Num("Data do último erro de fim de tempo", k64, &F::DataUltimoErroFimTempo),
    Num("Data do último erro de protocolo", k64, &F::DataUltimoErroProtocolo),
    Num("Data do estado Inativo", k64, &F::DataEstadoInativo),
    Num("Data do estado Pode TX", k64, &F::DataEstadoPodeTX),
    Num("Data da última conexão recusada", k64, &F::DataUltimaConexaoRecusada),
    Num("Data da última queda de conexão", k64, &F::DataUltimaQuedaConexao),
    Num("Tamanho do arquivo em transmissão", k64, &F::TamanhoArquivoEmTransmissao),
    Num("Falta Transmitir", k64, &F::FaltaTransmitir),
    Txt("Nome do arquivo em transmissão", &F::NomeArquivoEmTransmissao),
    Num("Em transmissão", k32, &F::EmTransmissao),
    Txt("progresso", &F::Progresso),
    Num("Falta de IP", k64, &F::FaltaIP),
    Num("Data da última falta de IP", k64, &F::DataUltimaFaltaIP),
    Num("Erros com certificado digital", k64, &F::ErrosCertificado),
    Num("Data do último erro de certificado digital", k64, &F::DataUltimoErroCertificado),
    Num("Erros no SSL", k64, &F::ErrosSSL),
    Num("Data do último erro no SSL", k64, &F::DataUltimoErroSSL),
    Num("Erros no SOCKS", k64, &F::ErrosSOCKS),
    Num("Data do último erro no SOCKS", k64, &F::DataUltimoErroSOCKS),
    Num("Comprovantes", k32, &F::Comprovantes),
    Num("Deve Autenticar", k32, &F::DeveAutenticar),
    Num("Tipo de Autenticação", k32, &F::TipoAutenticacao),
    Num("Em validação", k32, &F::EmValidacao),
    Num("Em assinatura", k32, &F::EmAssinatura),
    Num("Em compactação", k32, &F::EmCompactacao),
    Txt("Nome do arquivo em empacotamento", &F::NomeArquivoEmpacotamento),
    Txt("progresso em empacotamento", &F::ProgressoEmpacotamento),
    Num("Tamanho do arquivo em empacotamento", k64, &F::TamanhoArquivoEmpacotamento),
    Txt("URL de transmissão", &F::UrlTransmissao),
    {"IP de transmissão", Tipo::ListaIPs, nullptr, nullptr},
};
// Each instance writes all of these rows, even when its figures are still at their defaults, so a
// reader finds the same counters in the same order under every instance.
static_assert(std::size(kLinhasContador) == 56 && std::size(kLinhasContador) <= kMaxLinhasContador);

// Document types that get an instance. Reconstruir compares the whole text, so "TEF" doesn't also
// admit "TEF-DIMP"; a new type has to be listed here to be reported.
constexpr const char* kTiposInstancia[] = {"TEF", "TEF-DIMP", "TEF-PDF", "RCAD"};

// The output: every line ends with CR LF in the file.
class Saida {
 public:
  void Linha(const std::string& texto) {
    texto_ += texto;
    texto_ += "\r\n";
  }
  // Returned by non-const reference so that Montar can move the finished text out instead of
  // copying it.
  std::string& Texto() { return texto_; }

 private:
  std::string texto_;
};

// Expects n to be zero or more; a negative one would become a huge size in the cast and make the
// string constructor throw.
std::string Brancos(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Writes free text, escaped and cut by TextoValorContador, so an empty one shows as 'vazio' and
// not as an empty element.
void ValorTexto(Saida& s, int recuo, const std::string& texto) {
  s.Linha(Brancos(recuo) + "<valor>" + TextoValorContador(texto) + "</valor>");
}
void ValorNumero(Saida& s, int recuo, std::int64_t n) {
  s.Linha(Brancos(recuo) + "<valor>" + std::to_string(n) + "</valor>");
}
// Shows only how long a password is, one asterisk per character: a length of 4 gives ****, and 0
// gives 'vazio'.
void ValorSenha(Saida& s, int recuo, std::size_t tamanho) {
  s.Linha(Brancos(recuo) + "<valor>" + (tamanho == 0 ? std::string("'vazio'") : std::string(tamanho, '*')) +
          "</valor>");
}

// The texts of the tables, bounds checked.
struct LeitorTabelas {
  // Held by reference, so the tables must outlive the reader. Here it is built on the stack while
  // a shared_ptr keeps them alive.
  const TabelasParametros& t;
  // Follows two indexes, first to the VORN entry and then to the UF it names, and returns null if
  // either is out of range. Each index is checked against the count in use and against the array's
  // capacity, so a count larger than the array can't lead past its end.
  const EntradaUF* UF(int indice_vorn) const {
    if (indice_vorn < 0 || indice_vorn >= t.NumVORNs || indice_vorn >= kMaxVORNs) return nullptr;
    int uf = t.VORN[static_cast<std::size_t>(indice_vorn)].IndiceUF;
    if (uf < 0 || uf >= t.NumUFs || uf >= kMaxUFs) return nullptr;
    return &t.DadoUF[static_cast<std::size_t>(uf)];
  }
  const EntradaInfoDocVorn* Info(int i) const {
    if (i < 0 || i >= t.NumInfoDocVorns || i >= kMaxInfoDocVorns) return nullptr;
    return &t.InfoDocVorn[static_cast<std::size_t>(i)];
  }
  const EntradaDoc* Doc(int i) const {
    if (i < 0 || i >= t.NumDocumentos || i >= kMaxDocumentos) return nullptr;
    return &t.Doc[static_cast<std::size_t>(i)];
  }
  const EntradaAcesso* Acesso(int i) const {
    if (i < 0 || i >= t.NumAcessosTotal || i >= kMaxAcessos) return nullptr;
    return &t.Acesso[static_cast<std::size_t>(i)];
  }
  // Limits the count to the array's capacity, which lets Montar index VORN directly in its loops.
  // A negative count simply makes those loops run zero times.
  int NumVORNs() const { return std::min(t.NumVORNs, kMaxVORNs); }
};

}  // namespace

// Only leaves a mark and returns at once; the work happens in the next Gravar, which looks at the
// mark before its interval check.
void PedirReconstrucaoContadores() { GeracaoContadores.fetch_add(1); }

// Copies text for use between tags, escaping &, < and >. It stops at the first control byte
// instead of skipping it, so "ab", a line break and "cd" give just "ab".
std::string TextoXmlContador(const std::string& texto) {
  std::string saida;
  std::size_t usados = 0;
  for (char c : texto) {
    // Where char is signed, bytes from 128 up are negative and would pass the "less than 32" test,
    // cutting the text at the first accented letter.
    auto u = static_cast<unsigned char>(c);
    // The limit counts input characters, not what escaping adds: "A&B" uses 3 of it although 7
    // characters are written. Checking before the append means an entity is never cut in half.
    if (u < 32 || (u >= 127 && u <= 159) || usados >= kTamMaxValorContador) break;
    ++usados;
    switch (c) {
      case '&': saida += "&amp;"; break;
      case '<': saida += "&lt;"; break;
      case '>': saida += "&gt;"; break;
      default: saida += c;
    }
  }
  return saida;
}

// Also gives 'vazio' for a text that isn't empty but starts with a control byte, since nothing is
// left of it after the cut.
std::string TextoValorContador(const std::string& texto) {
  std::string saida = TextoXmlContador(texto);
  return saida.empty() ? std::string("'vazio'") : saida;
}

// Puts both names in the history file's folder. Sharing a folder matters because a rename replaces
// a file in one step only within one file system.
NomesArquivoContadores NomesContadores(const std::string& arquivo_historico) {
  // Either separator ends the folder: "/dados/hist.txt" gives "/dados/", and "hist.txt" gives an
  // empty folder, so both names are relative to the current directory.
  auto barra = arquivo_historico.find_last_of("/\\");
  // Without a folder the files go beside a history file of that bare name.
  std::string pasta = barra == std::string::npos ? std::string() : arquivo_historico.substr(0, barra + 1);
  // Only the separator next to the file name is changed, so "dados\hist.txt" gives "dados/";
  // earlier backslashes stay as they are.
  if (!pasta.empty() && pasta.back() == '\\') pasta.back() = '/';
  return {pasta + kNomeTemporarioContadores, pasta + kNomeArquivoContadores};
}

GravadorContadores::GravadorContadores(FonteContadores fonte, OpcoesContadores opcoes)
    : fonte_(std::move(fonte)), opcoes_(std::move(opcoes)) {
  // Looked up once, here, and only when the caller left them empty; every later report uses the
  // same names.
  if (opcoes_.computador.empty()) opcoes_.computador = NomeComputador();
  if (opcoes_.usuario.empty()) opcoes_.usuario = NomeUsuario();
}

// Asks for the configuration on each call, so the answer follows a change of history file. With no
// configuration it returns the bare final name, by the same rule Gravar applies.
std::string GravadorContadores::CaminhoArquivo() const {
  auto cfg = fonte_.Configuracao ? fonte_.Configuracao() : ObterConfiguracaoTEF();
  return NomesContadores(cfg ? cfg->arquivo_historico : std::string()).final;
}

// Rebuilds the instance list from the given tables and keeps a share of them, so the stored
// indexes stay matched to the entries they came from. With null tables the list ends up empty and
// the report is still written, without instances.
void GravadorContadores::Reconstruir(const std::shared_ptr<const TabelasParametros>& tabelas) {
  instancias_.clear();
  tabelas_ = tabelas;
  // The process id is refreshed only here, so later reports repeat it until the next rebuild.
  id_processo_ = IdProcesso();
  if (!tabelas) return;
  LeitorTabelas lt{*tabelas};
  // These bounds are the same ones Info tests, so info can't be null inside the loop. The document
  // and UF it names can be, and such an entry is skipped.
  for (int i = 0; i < tabelas->NumInfoDocVorns && i < kMaxInfoDocVorns; ++i) {
    const EntradaInfoDocVorn* info = lt.Info(i);
    const EntradaDoc* doc = lt.Doc(info->IndiceDocumento);
    const EntradaUF* uf = lt.UF(info->IndiceVorn);
    if (doc == nullptr || uf == nullptr) continue;
    bool do_tipo = false;
    for (const char* tipo : kTiposInstancia) do_tipo = do_tipo || doc->TipoDocumento == tipo;
    if (!do_tipo) continue;
    // Tested after the filters, so skipped entries don't use up the limit. Once it is reached, the
    // remaining entries in table order get no instance.
    if (static_cast<int>(instancias_.size()) >= kMaxInstanciasContadores) break;
    // Keeps the position in InfoDocVorn, which is also the number handed to fonte_.Instancia. The
    // name joins type and UF: type "TEF" with Sigla "SP" gives "TEF:SP".
    instancias_.push_back({i, doc->TipoDocumento + ":" + uf->Sigla});
  }
}

// Writes one report. An em_execucao of 1 is the periodic call and may be skipped by the interval;
// any other value writes every time, and 0 marks the program as stopped in the report.
void GravadorContadores::Gravar(int em_execucao) {
  std::shared_ptr<const TabelasParametros> tabelas = fonte_.Tabelas ? fonte_.Tabelas() : nullptr;
  // Read once, before the rebuild. A request that arrives during the rebuild leaves the counter
  // different from geracao_vista_, so the next call rebuilds again instead of losing it.
  std::uint64_t geracao = GeracaoContadores.load();
  // New tables rebuild too: the instance list names entries of the tables it came from.
  if (!construido_ || geracao != geracao_vista_ || tabelas != tabelas_) {
    Reconstruir(tabelas);
    construido_ = true;
    geracao_vista_ = geracao;
  }

  const std::int64_t agora = Agora().segundos;
  // The test on agora covers a clock set back: with the last write at 1000 and now 990, the
  // difference is negative and would otherwise hold back reports until the clock caught up.
  if (em_execucao == 1 && ja_gravou_ && agora >= ultima_gravacao_ &&
      agora - ultima_gravacao_ < kIntervaloArquivoContadores) {
    return;
  }
  GravarLog(3, "GravarContadores(%d)\n", em_execucao);

  LeitorContadores& leitor = opcoes_.leitor != nullptr ? *opcoes_.leitor : LeitorContadoresProcesso();
  // Comes after the interval check, so a skipped call takes no reading. The result stays in
  // processo_, from which Montar takes the process rows.
  leitor.Ler(kRotuloContadoresRun, kModoContadoresIntervalo, &processo_);

  auto cfg = fonte_.Configuracao ? fonte_.Configuracao() : ObterConfiguracaoTEF();
  const NomesArquivoContadores nomes = NomesContadores(cfg ? cfg->arquivo_historico : std::string());

  // O_NOFOLLOW makes the open fail if the name is a symbolic link, and O_NONBLOCK keeps it from
  // waiting if the name is a FIFO. O_TRUNC clears whatever an interrupted write left behind.
  DescritorArquivo arquivo(open(nomes.temporario.c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                                kModoArquivoContadores));
  // Two failures share one variable: errno when the open failed, otherwise the result of checking
  // that the descriptor is a regular file. Either one ends the call with the final file untouched.
  int erro = arquivo.Valido() ? ConferirArquivoRegular(arquivo.Fd()) : errno;
  if (erro != 0) {
    GravarLog(3, "E#C6000: Não conseguiu criar %s! %s\n", nomes.temporario.c_str(), TextoErroSistema(erro).c_str());
    return;
  }
  // Marked once the temporary file is open, before the write. A failed open is therefore tried
  // again on the next call, while a later failure waits for the interval like a success does.
  ja_gravou_ = true;
  ultima_gravacao_ = agora;

  // With no configuration the report is still written, showing a default-constructed one.
  const ConfiguracaoTEF cfg_vazia;
  std::string texto = Montar(em_execucao, agora, cfg ? *cfg : cfg_vazia);
  erro = GravarTudo(arquivo.Fd(), texto.data(), texto.size());
  // One rename replaces the old file, so a reader never finds none.
  ResultadoGravacao r{erro, PassoGravacao::Gravar};
  if (erro == 0) {
    GravarLog(3, "  vai executar rename(%s, %s)\n", nomes.temporario.c_str(), nomes.final.c_str());
    r = ColocarNomeado(arquivo, nomes.temporario, nomes.final, Colocacao::Substituindo);
  }
  if (r.passo == PassoGravacao::Gravar) {
    // A short file never replaces the one readers have.
    GravarLog(3, "E#C6003: Não conseguiu gravar %s! %s\n", nomes.temporario.c_str(), TextoErroSistema(r.erro).c_str());
    // Removes the partial file so it isn't left beside the final one, which still holds the
    // previous report.
    unlink(nomes.temporario.c_str());
    return;
  }
  // The text was written but not put in place. The temporary file is removed and the old report
  // stays; there is no early return, so the closing log line is still written.
  if (r.passo == PassoGravacao::Colocar) {
    GravarLog(3, "E#C6002: Erro na execução de rename(%s, %s) - %s\n", nomes.temporario.c_str(),
              nomes.final.c_str(), TextoErroSistema(r.erro).c_str());
    unlink(nomes.temporario.c_str());
  }
  GravarLog(3, "  retorno GravarContadores\n");
}

// Composes the full report in memory and touches no output file, so nothing is written until the
// text is complete. Sources that aren't set leave their figures at the defaults, apart from the
// recent errors, which fall back to CopiarErrosRecentes.
std::string GravadorContadores::Montar(int em_execucao, std::int64_t agora, const ConfiguracaoTEF& cfg) {
  InfosGeraisContadores gerais;
  if (fonte_.Gerais) fonte_.Gerais(gerais);
  // Taken by value once, so the totals, dates and messages written below all come from the same
  // copy even if errors arrive meanwhile.
  const ErrosRecentes erros = fonte_.Erros ? fonte_.Erros() : CopiarErrosRecentes();
  const DadosInfo dados{gerais, cfg, processo_, erros, DataHora2Numero(agora), id_processo_, opcoes_.usuario};
  const std::tm t = HoraLocal(agora);

  Saida s;
  s.Linha("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>");
  s.Linha("<!-- ============ INFORMAÇÕES DO ZUVSEND ================ -->");
  // The tm fields count months from 0 and years from 1900, so tm_mon 0 with tm_year 125 prints as
  // 01/2025.
  s.Linha(FormatarTexto("<!-- Criado pelo ZUVSEND de %s em %02d/%02d/%04d %02d:%02d:%02d -->",
                        opcoes_.computador.c_str(), t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min,
                        t.tm_sec));
  s.Linha("<!-- ===================================================== -->");
  s.Linha("<contadores>");

  // ---- infos ----
  s.Linha("  <infos>");
  s.Linha("    <versao_infos>2.0</versao_infos>");
  s.Linha("    <computador>" + TextoXmlContador(opcoes_.computador) + "</computador>");
  // Day, month, two-digit year and time run together. The day isn't padded, so 5 March 2025 at
  // 07:08:09 gives 50325070809, as a number without its leading zero would.
  s.Linha(FormatarTexto("    <data>%d%02d%02d%02d%02d%02d</data>", t.tm_mday, t.tm_mon + 1, t.tm_year % 100,
                        t.tm_hour, t.tm_min, t.tm_sec));
  s.Linha("    <nome>TEF Informações</nome>");
  s.Linha(FormatarTexto("    <estado>%d</estado>",
                        em_execucao != 0 ? kEstadoContadoresExecutando : kEstadoContadoresParado));
  s.Linha("    <servico>" + TextoXmlContador(opcoes_.servico) + "</servico>");

  // Uses the tables kept by Reconstruir, not a fresh fetch, because the indexes in instancias_
  // belong to them. The pointer is null when there were no tables.
  const TabelasParametros* tabelas = tabelas_.get();
  for (const LinhaInfo& linha : kLinhasInfo) {
    switch (linha.forma) {
      case Forma::Valor: {
        s.Linha("    <info>");
        s.Linha(std::string("      <nome>") + linha.nome + "</nome>");
        ValorInfo v = linha.valor(dados);
        if (linha.tipo == Tipo::Texto) {
          ValorTexto(s, 6, v.texto);
        } else if (linha.tipo == Tipo::Senha) {
          ValorSenha(s, 6, v.tamanho_senha);
        } else {
          ValorNumero(s, 6, v.numero);
        }
        s.Linha("    </info>");
        break;
      }
      case Forma::AnelDatas:
      case Forma::AnelTextos: {
        const AnelErros& anel = linha.anel(erros);
        // With no errors the whole info is left out, not written empty. The matching total is a
        // row of its own and still appears, as 0.
        if (anel.total < 1) break;
        s.Linha("    <info>");
        s.Linha(std::string("      <nome>") + linha.nome + "</nome>");
        // Visits every slot once, starting at proximo and wrapping round: in a ring of 4 with
        // proximo 2 the order is 2, 3, 0, 1. A proximo outside the ring falls back to slot 0.
        int pos = anel.proximo >= 0 && anel.proximo < kTamAnelErros ? anel.proximo : 0;
        for (int k = 0; k < kTamAnelErros; ++k) {
          const ErroRecente& e = anel.entradas[static_cast<std::size_t>((pos + k) % kTamAnelErros)];
          if (linha.forma == Forma::AnelDatas) {
            // Zero seconds marks a slot with no date, and an empty line one with no message;
            // neither gives a value.
            if (e.segundos != 0) ValorNumero(s, 6, e.segundos);
          } else if (!e.linha.empty()) {
            ValorTexto(s, 6, e.linha);
          }
        }
        s.Linha("    </info>");
        break;
      }
      case Forma::PorAutoridade: {
        if (tabelas == nullptr) break;
        LeitorTabelas lt{*tabelas};
        // Read again for each report, so an edit to the file shows in the next one, and once for
        // all authorities instead of once each.
        const ConteudoIni ini = ConteudoIni::Ler(opcoes_.arquivo_configuracao);
        for (int k = 0; k < lt.NumVORNs(); ++k) {
          const EntradaUF* uf = lt.UF(k);
          if (uf == nullptr) continue;
          // Each authority has its own keys, formed by a fixed prefix followed by its Sigla.
          int espera = LerInteiroConfiguracao(ini, std::string(chaves_configuracao::kTempoEsperaGeral) + uf->Sigla, 0);
          std::string usuario = LerTextoConfiguracao(ini, chaves_configuracao::kPrefixoUsuario + uf->Sigla, "",
                                                     kTamTextoConfiguracao);
          s.Linha("    <info>");
          s.Linha("      <nome>Tempo de espera para " + TextoXmlContador(uf->Sigla) + "</nome>");
          ValorNumero(s, 6, espera);
          s.Linha("    </info>");
          s.Linha("    <info>");
          s.Linha("      <nome>Usuário para " + TextoXmlContador(uf->Sigla) + "</nome>");
          ValorTexto(s, 6, usuario);
          s.Linha("    </info>");
        }
        break;
      }
    }
  }
  s.Linha("  </infos>");

  // ---- orgaos ----
  s.Linha("  <orgaos>");
  if (tabelas != nullptr) {
    LeitorTabelas lt{*tabelas};
    for (int k = 0; k < lt.NumVORNs(); ++k) {
      const EntradaVORN& vorn = tabelas->VORN[static_cast<std::size_t>(k)];
      const EntradaUF* uf = lt.UF(k);
      if (uf == nullptr) continue;
      s.Linha("    <orgao>");
      s.Linha("      <uf>" + TextoXmlContador(uf->Sigla) + "</uf>");
      // The parts are joined before escaping, so the length limit applies to the whole name and
      // not to each part.
      s.Linha("      <nome>" + TextoXmlContador(uf->Nome + " - " + vorn.Orgao + " " + uf->Nome) + "</nome>");
      s.Linha("      <cnpj>" + TextoXmlContador(vorn.CNPJ) + "</cnpj>");
      // Its accesses: those its documents name, each once, in their order.
      std::set<int> vistos;
      for (int d = 0; d < vorn.NumTiposDocumentos && d < kMaxDocumentosPorVorn; ++d) {
        const EntradaInfoDocVorn* info = lt.Info(vorn.IndiceDocVorn[static_cast<std::size_t>(d)]);
        if (info == nullptr) continue;
        const EntradaAcesso* acesso = lt.Acesso(info->IndiceAcesso);
        if (acesso == nullptr || !vistos.insert(info->IndiceAcesso).second) continue;
        // An address fixed in the tables wins. Only when it is empty is the current one from
        // fonte_.Enderecos used, and only if atual is a valid position in its list; otherwise the
        // element is written empty, without 'vazio'.
        std::string ip = acesso->IpTransmissao;
        if (ip.empty() && fonte_.Enderecos) {
          EnderecosContadores e = fonte_.Enderecos(info->IndiceAcesso);
          if (e.atual >= 0 && e.atual < static_cast<int>(e.ips.size())) ip = e.ips[static_cast<std::size_t>(e.atual)];
        }
        s.Linha("      <zuv_server>" + TextoXmlContador(acesso->EndTransmissao) + "</zuv_server>");
        s.Linha("      <ip>" + TextoXmlContador(ip) + "</ip>");
      }
      s.Linha("    </orgao>");
    }
  }
  s.Linha("  </orgaos>");

  // ---- instancias ----
  s.Linha("  <instancias>");
  s.Linha("    <nome>TEF Conexões</nome>");
  for (const Instancia& inst : instancias_) {
    // A fresh object for each instance, so figures that one doesn't fill can't carry over from the
    // one before.
    FigurasInstancia f;
    if (tabelas != nullptr) {
      LeitorTabelas lt{*tabelas};
      const EntradaInfoDocVorn* info = lt.Info(inst.indice);
      if (info != nullptr) {
        f.DeveAutenticar = info->DeveAutenticar;
        f.TipoAutenticacao = info->TipoAutenticacao;
        if (const EntradaAcesso* acesso = lt.Acesso(info->IndiceAcesso)) f.UrlTransmissao = acesso->EndTransmissao;
        if (fonte_.Enderecos && info->IndiceAcesso >= 0) f.IpTransmissao = fonte_.Enderecos(info->IndiceAcesso);
      }
    }
    // Runs after the table values are set, so the source sees them and may replace them. The next
    // line comes later still: the excess of encrypted files is one general figure, repeated in
    // every instance whatever the source put there.
    if (fonte_.Instancia) fonte_.Instancia(inst.indice, f);
    f.ExcessoArquivosEncriptados = gerais.excesso_encriptados;

    s.Linha("    <instancia>");
    s.Linha("      <nome>" + TextoXmlContador(inst.nome) + "</nome>");
    for (const LinhaContador& linha : kLinhasContador) {
      s.Linha("      <contador>");
      s.Linha(std::string("        <nome>") + linha.nome + "</nome>");
      switch (linha.tipo) {
        case Tipo::Texto:
          ValorTexto(s, 8, f.*linha.texto);
          break;
        case Tipo::Senha:
          ValorSenha(s, 8, (f.*linha.texto).size());
          break;
        case Tipo::Inteiro16:  // the six-blank form, as the original writes it
          ValorNumero(s, 6, f.*linha.numero);
          break;
        case Tipo::Inteiro32:
        case Tipo::Inteiro64:
          ValorNumero(s, 8, f.*linha.numero);
          break;
        case Tipo::ListaIPs: {
          const EnderecosContadores& e = f.IpTransmissao;
          // One value per address, so an empty list writes none and is followed by a NumIPs of 0.
          for (const std::string& ip : e.ips) ValorTexto(s, 8, ip);
          s.Linha(FormatarTexto("        <NumIPs>%d</NumIPs>", static_cast<int>(e.ips.size())));
          s.Linha(FormatarTexto("        <ip-atual>%d</ip-atual>", e.atual));
          s.Linha(FormatarTexto("        <NaoObteveIP>%d</NaoObteveIP>", e.sem_ip ? 1 : 0));
          break;
        }
      }
      s.Linha("      </contador>");
    }
    s.Linha("    </instancia>");
  }
  s.Linha("  </instancias>");
  s.Linha("</contadores>");
  // Texto returns a reference to a member, so without the move the whole report would be copied; s
  // is local and isn't used again.
  return std::move(s.Texto());
}
