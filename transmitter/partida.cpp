#include "transmitter/partida.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/caixa_mensagem.h"
#include "platform/copia_arquivo.h"
#include "platform/partes_caminho.h"
#include "platform/processo.h"
#include "platform/programa.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "support/texto.h"
#include "support/versoes.h"
#include "transmitter/estado/bloco_trabalho.h"
#include "configuracao/chaves_configuracao.h"
#include "support/falha_utilitario.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"
#include "configuracao/pastas_servico.h"
#include "transmitter/lote/lote.h"

namespace {

// ---- Scanner helpers ----

bool EhSwitch(const std::string& argumento) { return !argumento.empty() && argumento[0] == '-'; }

// Index of the next argument from i on that begins with "-".
std::size_t ProximoSwitch(const std::vector<std::string>& args, std::size_t i) {
  while (i < args.size() && !EhSwitch(args[i])) ++i;
  return i;
}

// The rest of argument i after its "-", and the later arguments, joined by one blank.
std::string RestoDaLinha(const std::vector<std::string>& args, std::size_t i) {
  std::string linha = args[i].substr(1);
  for (std::size_t j = i + 1; j < args.size(); ++j) {
    linha += ' ';
    linha += args[j];
  }
  return linha;
}

// A word that becomes part of the batch child's log name.
bool PalavraLoteAceitavel(std::string_view palavra) {
  return palavra.size() < kTamPalavraLote && palavra != "." && palavra != ".." &&
         palavra.find_first_of("/\\") == std::string_view::npos;
}

PedidoLinhaComando Recusa(PedidoLinhaComando p, RecusaLinhaComando recusa, std::string texto = {}) {
  p.acao = AcaoLinhaComando::Recusar;
  p.recusa = recusa;
  p.texto_recusado = std::move(texto);
  return p;
}

struct PalavraChave {
  const char* texto;
  AcaoLinhaComando acao;
};
constexpr PalavraChave kPalavrasChave[] = {
    {"Remover", AcaoLinhaComando::Remover}, {"RegServer", AcaoLinhaComando::RegServer},
    {"Instalar", AcaoLinhaComando::Instalar}, {"Ativar", AcaoLinhaComando::Ativar},
    {"Parar", AcaoLinhaComando::Parar}};

// "-ARQ": the file to validate. Returns the index where scanning goes on.
std::size_t LerArq(const std::vector<std::string>& args, std::size_t i, std::string& arquivo) {
  std::string_view depois = std::string_view(args[i]).substr(4);  // after "-ARQ"
  // Quoted form: the text between the first two double quotes from here on,
  // the later arguments joined by one blank.
  std::string texto(depois);
  std::vector<std::size_t> inicio_argumento = {0};
  for (std::size_t j = i + 1; j < args.size(); ++j) {
    texto += ' ';
    inicio_argumento.push_back(texto.size());
    texto += args[j];
  }
  auto abre = texto.find('"');
  if (abre != std::string::npos) {
    auto fecha = texto.find('"', abre + 1);
    if (fecha == std::string::npos) return i + 1;  // one quote only: nothing recorded
    arquivo = texto.substr(abre + 1, fecha - abre - 1);
    std::size_t argumento = 0;  // the argument holding the closing quote
    while (argumento + 1 < inicio_argumento.size() && inicio_argumento[argumento + 1] <= fecha) {
      ++argumento;
    }
    return i + argumento + 1;
  }
  // What the shell leaves of -ARQ"x y" (one argument) and of -ARQ "x y" (two).
  if (!depois.empty()) {
    arquivo = std::string(depois);
    return i + 1;
  }
  if (i + 1 < args.size()) {
    arquivo = args[i + 1];
    return i + 2;
  }
  return i + 1;
}

// ---- Start-up helpers ----

void RecusarArgumento(const ValoresPartida& v, const char* codigo, const std::string& argumento) {
  std::string texto = "Argumento " + argumento + " é inválido";
  GravarLog(1, "%s: %s\n", codigo, texto.c_str());
  MostrarCaixaMensagem(v.nome_programa, texto, TipoCaixa::Exclamacao);
}

// "1.2.3" or "1,2,3,4": the first three fields.
void DividirVersao(const std::string& texto, ValoresPartida& v) {
  int* campos[] = {&v.versao_maior, &v.versao_menor, &v.versao_build};
  for (int* campo : campos) *campo = 0;
  std::size_t pos = 0;
  for (int* campo : campos) {
    if (pos > texto.size()) break;
    auto fim = texto.find_first_of(".,", pos);
    std::string parte = texto.substr(pos, fim == std::string::npos ? std::string::npos : fim - pos);
    *campo = std::atoi(parte.c_str());
    if (fim == std::string::npos) break;
    pos = fim + 1;
  }
}

bool ArquivoRegularExiste(const std::string& caminho) {
  struct stat st {};
  return stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int ExecutarUso(const ValoresPartida& v) {
  std::string uso = TextoUso(v.nome_programa);
  GravarLog(1, "E#C7258: %s", uso.c_str());
  MostrarCaixaMensagem(v.nome_programa, uso, TipoCaixa::Ok);
  return -1;
}

int ExecutarRecusa(const PedidoLinhaComando& p, const ValoresPartida& v) {
  switch (p.recusa) {
    case RecusaLinhaComando::FaltouUF:
      MostrarCaixaMensagem(v.nome_programa, "Faltou informar a sigla da UF!", TipoCaixa::Exclamacao);
      break;
    case RecusaLinhaComando::FaltouDocumento: {
      const char* texto = "Faltou informar o nome do documento!";
      GravarLog(1, "E#C7260: %s", texto);
      MostrarCaixaMensagem(v.nome_programa, texto, TipoCaixa::Exclamacao);
      break;
    }
    case RecusaLinhaComando::ArgumentoInvalido:
    case RecusaLinhaComando::Nenhuma:
      RecusarArgumento(v, "E#C7259", p.texto_recusado);
      break;
  }
  return -1;
}

// The atomic writer's temporaries left by a run killed between its write and
// its rename, in the folders the service and its batch children write (and
// in a child's own document folder). The intake root is left alone: what
// lies there was dropped from outside.
void RemoverTemporariosDeEscritoresIdos(const ValoresPartida& v) {
  const auto cfg = ObterConfiguracaoTEF();
  std::vector<std::string> pastas = PastasGravaveisServico(*cfg, v.pasta_programa);
  const std::string entrada = SemSeparadorFinal(cfg->diretorio_transmitir);
  if (!entrada.empty() && !v.uf.empty() && !v.documento.empty()) {
    pastas.push_back(JuntarCaminho(JuntarCaminho(entrada, v.documento), v.uf));
  }
  for (const std::string& pasta : pastas) {
    if (pasta == entrada) continue;
    if (const int n = RemoverTemporariosAbandonados(pasta); n > 0) {
      GravarLog(3, "  Removeu %d temporário(s) abandonado(s) em %s\n", n, pasta.c_str());
    }
  }
}

// Batch or validate-only child: no instance mutex, no service manager.
int DespacharLote(const PedidoLinhaComando& p, const ColaboradoresPartida& c, ValoresPartida& v) {
  NivelLog.store(static_cast<std::int16_t>(p.nivel_log > 0 ? p.nivel_log : 0));

  std::string base = NomeArquivoLog();
  if (base.empty()) base = NomePadraoLog();
  bool so_validar = !v.arquivo_validar.empty();
  DefinirNomeArquivoLog(NomeLogLote(base, so_validar ? std::string_view{} : v.uf, v.documento,
                                    IdProcesso()));

  if (so_validar) {
    GravarLog(3, "UF TEF Inicio %s\n", v.nome_programa.c_str());
    GravarLog(3, "  Computador: %s\n", v.nome_computador.c_str());
    GravarHistoricoCompacto(v.nome_computador, "",
                            FormatarTexto("ZUVSEND ativado - versão %d.%d.%d PID: %d Usuário: %s Modo: Só Validar "
                                          "Arquivos TEF e TEF-DIMP",
                                          v.versao_maior, v.versao_menor, v.versao_build, IdProcesso(),
                                          v.nome_usuario.c_str()));
    const int resultado = c.ValidarArquivo(v);
    GravarHistoricoCompacto(v.nome_computador, "", FormatarTexto("ZUVSEND desativado PID: %d", IdProcesso()));
    return resultado;
  }
  GravarLog(3, "%s %s Inicio %s\n", v.uf.c_str(), v.documento.c_str(), v.nome_programa.c_str());
  GravarLog(3, "  Computador: %s\n", v.nome_computador.c_str());
  RemoverTemporariosDeEscritoresIdos(v);
  return c.ExecutarLote(v);
}

// Service or plain run: the file to send, the instance mutex, then the shell.
int DespacharServico(const std::vector<std::string>& args, const ColaboradoresPartida& c,
                     ValoresPartida& v, CServiceModule& modulo) {
  if (!args.empty() && !IgualSemCaixa(args[0], "-Ativar")) {
    const std::string& arquivo = args[0];
    if (arquivo.size() >= kTamArquivoEnviar || !ArquivoRegularExiste(arquivo)) {
      RecusarArgumento(v, "E#C7273", arquivo);
      return -1;
    }
    v.arquivo_enviar = arquivo;
  }
  GravarLog(3, "Inicio %s\n", v.nome_programa.c_str());

  int status = modulo.CriarMutexInstancia(modulo.instancia, kNomeMutexInstancia);
  if (status == kMutexJaExiste) {
    GravarLog(0, "E#C7241: Já tem uma instância do programa em execução!\n");
    return 0;
  }
  if (status != 0) return -1;  // E#C5400 is logged: an unusable lock is no running instance
  RemoverTemporariosDeEscritoresIdos(v);

  if (c.VerificarRegistro) {
    int r = c.VerificarRegistro(modulo, v);
    if (r != 0) return r;
  }

  return c.ExecutarServico(modulo, v);
}

}  // namespace

ValoresPartida& PartidaZuvsend() {
  static ValoresPartida valores;
  return valores;
}

PedidoLinhaComando AnalisarLinhaComando(const std::vector<std::string>& args) {
  PedidoLinhaComando p;
  std::size_t i = ProximoSwitch(args, 0);
  while (i < args.size()) {
    std::string_view resto = std::string_view(args[i]).substr(1);
    std::string linha = RestoDaLinha(args, i);

    for (const auto& chave : kPalavrasChave) {
      if (IgualSemCaixa(linha, chave.texto)) {
        p.acao = chave.acao;
        return p;
      }
    }
    if (resto.starts_with("Lote")) {
      std::size_t j = ProximoSwitch(args, i + 1);
      if (j >= args.size() || args[j].size() == 1) return Recusa(p, RecusaLinhaComando::FaltouUF);
      p.uf = args[j].substr(1);
      if (!PalavraLoteAceitavel(p.uf)) return Recusa(p, RecusaLinhaComando::ArgumentoInvalido, p.uf);
      std::size_t k = ProximoSwitch(args, j + 1);
      if (k >= args.size() || args[k].size() == 1) {
        return Recusa(p, RecusaLinhaComando::FaltouDocumento);
      }
      p.documento = args[k].substr(1);
      if (!PalavraLoteAceitavel(p.documento)) {
        return Recusa(p, RecusaLinhaComando::ArgumentoInvalido, p.documento);
      }
      i = ProximoSwitch(args, k + 1);
      continue;
    }
    if (resto.starts_with("ARQ")) {
      std::string arquivo;
      std::size_t proximo = LerArq(args, i, arquivo);
      if (arquivo.size() >= kTamArquivoValidar) {
        return Recusa(p, RecusaLinhaComando::ArgumentoInvalido, arquivo);
      }
      if (!arquivo.empty()) p.arquivo_validar = arquivo;
      i = ProximoSwitch(args, proximo);
      continue;
    }
    if (resto.starts_with("l") || resto.starts_with("L")) {
      p.nivel_log = resto[0] == 'l' ? 7 : 8;
      i = ProximoSwitch(args, i + 1);
      continue;
    }
    if (linha == "?") {
      p.acao = AcaoLinhaComando::Uso;
      return p;
    }
    return Recusa(p, RecusaLinhaComando::ArgumentoInvalido, linha);
  }
  return p;
}

std::string TextoUso(std::string_view nome_programa) {
  std::string uso = "Sintaxe: ";
  uso += nome_programa;
  uso +=
      " [-Instalar] [-Remover] [-Ativar] [-Parar][-l] [-Lote -<UF> -<Documento>] [<Nome do Arquivo>]\n\n"
      "\tArgumentos:\n"
      "\t-Instalar\t: Instalar o serviço\n"
      "\t-Remover\t: Remover o serviço\n"
      "\t-Ativar\t: Ativar o serviço\n"
      "\t-Parar\t: Parar o serviço\n"
      "\t-l\t: Ativa a geração de LOG no nivel 7\n"
      "\t-Lote -<UF> -<Documento>\t: Criar lote\n"
      "\t<Nome do Arquivo>\t: Transmitir esse arquivo\n\n";
  return uso;
}

std::string NomeLogLote(std::string_view base, std::string_view uf, std::string_view documento,
                        int pid) {
  auto barra = base.find_last_of("/\\");
  std::size_t inicio_nome = barra == std::string_view::npos ? 0 : barra + 1;
  auto sublinhado = base.rfind('_');
  std::string nome(base);
  if (sublinhado != std::string_view::npos && sublinhado >= inicio_nome) nome.resize(sublinhado);
  nome += '_';
  if (uf.empty()) {
    nome += "UF-TEF";
  } else {
    nome += uf;
    nome += '-';
    nome += documento;
  }
  nome += '-';
  nome += std::to_string(pid);
  return nome;
}

ColaboradoresPartida ColaboradoresPadrao() {
  ColaboradoresPartida c;
  // The batch child and the single-file validation (their results are the
  // exit codes).
  c.ExecutarLote = [](const ValoresPartida& v) { return ExecutarLoteEmpacotamento(v); };
  c.ValidarArquivo = [](const ValoresPartida& v) {
    if (!v.uf.empty()) return ValidarEmpacotarArquivo(v.uf, v.documento, v.arquivo_validar);
    return SoValidarArquivo(v.arquivo_validar);
  };
  c.LerCaminhoPrograma = [](std::string& caminho) { return CaminhoPrograma(caminho); };
  c.LerNomeUsuario = [] { return NomeUsuario(); };
  c.LerNomeComputador = [](std::string& nome) {
    errno = 0;
    nome = NomeComputador();
    if (!nome.empty()) return 0;
    return errno != 0 ? errno : ENOENT;
  };
  // Flag 0 at start-up in every mode; a batch child's dispatch then sets the
  // level of its command line.
  c.LerConfiguracao = [](const std::string& computador, int flag) {
    return LerArqConfigTEF(computador.c_str(), flag);
  };
  // The product version of the program's own file (its version note).
  c.LerVersao = [](std::string& versao, std::string& mensagem) {
    char nome[kTamCaminhoPrograma] = {};
    char texto[kTamMaxTextoVersao + 1] = {};
    char msg[1000] = {};
    int tamanho = 0;
    if (ObterVersao(nome, sizeof nome, texto, sizeof texto, msg, sizeof msg, &tamanho) != 0) {
      mensagem = msg;
      return -1;
    }
    versao = texto;
    return 0;
  };
  c.ExecutarServico = ExecutarServicoZuvsend;
  c.VerificarRegistro = VerificarRegistroServico;
  c.UnregisterServer = [](CServiceModule& m) { return m.UnregisterServer(); };
  c.RegisterServer = [](CServiceModule& m, bool tipos, bool servico) { return m.RegisterServer(tipos, servico); };
  c.Ativar = AtivarServicoZuvsend;
  c.ModoA3 = [] { return ObterConfiguracaoTEF()->modo_certificado == ModoCertificado::A3; };
  c.Parar = [](CServiceModule& m, const ValoresPartida& v) {
    return PararServicoZuvsend(m, v, ObterConfiguracaoTEF()->modo_certificado == ModoCertificado::A3);
  };
  return c;
}

int IniciarZuvsend(const std::vector<std::string>& args, const ColaboradoresPartida& c,
                   ValoresPartida& v, CServiceModule& modulo) {
  // Level-0 lines go to the event destination too: a failing start-up of a
  // service has no one watching its standard error.
  v.nome_programa = kNomeProgramaZuvsend;
  v.nome_servico = kNomeServicoZuvsend;
  ReportarEventLog.store(1);
  v.nome_usuario = c.LerNomeUsuario ? c.LerNomeUsuario() : std::string();
  if (v.nome_usuario.size() >= kTamNomeUsuario) v.nome_usuario.resize(kTamNomeUsuario - 1);

  // The program path names the program folder, where everything else lies.
  std::string caminho;
  int erro = c.LerCaminhoPrograma ? c.LerCaminhoPrograma(caminho) : ENOSYS;
  if (erro == 0 && caminho.size() >= kTamCaminhoPrograma) erro = ENAMETOOLONG;
  if (erro != 0) {
    GravarLog(0, "E#C7235: Falhou GetModuleFileName() com erro: %d - %s\n", erro,
              TextoErroSistema(erro).c_str());
    return -1;
  }

  // The log names itself after the path.
  v.caminho_programa = caminho;
  DefinirNomePrograma(caminho);
  v.pasta_programa = PastaPrograma(caminho);
  if (!v.pasta_programa.empty()) modulo.Init(0, v.nome_servico, kIdBibliotecaTipos);

  // The computer's name stamps the history lines.
  v.arquivo_configuracao = v.pasta_programa + chaves_configuracao::kArquivoConfiguracao;
  std::string computador;
  erro = c.LerNomeComputador ? c.LerNomeComputador(computador) : ENOSYS;
  if (erro != 0) {
    GravarLog(0, "E#C7240: Não conseguiu obter nome do computador! %s\n",
              TextoErroSistema(erro).c_str());
    return -1;
  }
  if (computador.size() >= kTamNomeComputador) computador.resize(kTamNomeComputador - 1);
  v.nome_computador = computador;

  // The configuration, before the switches: "-Ativar" and "-Parar" depend
  // on its certificate mode.
  if (c.LerConfiguracao && c.LerConfiguracao(v.nome_computador, 0) != 0) return -1;

  // The own version, which the minimum versions of the parameter file are
  // checked against. A failure ends the start-up as one: never with 0.
  std::string versao, mensagem;
  if (!c.LerVersao || c.LerVersao(versao, mensagem) != 0) {
    GravarLog(0, "Falhou ObterVersao(): %s\n", mensagem.c_str());
    return -1;
  }
  GravarLog(3, "Versao do programa: %s\n", versao.c_str());
  DividirVersao(versao, v);

  // Every run is a service candidate until the dispatch says otherwise.
  modulo.m_bService = 1;
  v.arquivo_parada = v.pasta_programa + kArquivoParadaZuvsend;
  modulo.contexto_run.valores = &v;  // the shell's registration reads the names and paths
  PedidoLinhaComando pedido = AnalisarLinhaComando(args);
  switch (pedido.acao) {
    case AcaoLinhaComando::Uso:
      return ExecutarUso(v);
    case AcaoLinhaComando::Recusar:
      return ExecutarRecusa(pedido, v);
    case AcaoLinhaComando::Remover:
      return c.UnregisterServer(modulo);
    case AcaoLinhaComando::RegServer:
      return c.RegisterServer(modulo, true, false);
    case AcaoLinhaComando::Instalar:
      return c.RegisterServer(modulo, true, true);
    case AcaoLinhaComando::Ativar:
      // In A3 mode the program runs in the foreground: the normal run.
      if (c.ModoA3 && c.ModoA3()) break;
      return c.Ativar(modulo, v);
    case AcaoLinhaComando::Parar:
      return c.Parar(modulo, v);
    case AcaoLinhaComando::Executar:
      break;
  }
  v.uf = pedido.uf;
  v.documento = pedido.documento;
  v.arquivo_validar = pedido.arquivo_validar;

  // A batch or validate-only child takes no instance lock: many run beside
  // the service.
  if (!v.uf.empty() || !v.arquivo_validar.empty()) return DespacharLote(pedido, c, v);
  return DespacharServico(args, c, v, modulo);
}

namespace {
CServiceModule& ModuloZuvsend() {
  static CServiceModule modulo;  // holds the instance mutex until the process ends
  return modulo;
}
}  // namespace

int IniciarZuvsend(char** argv) {
  std::vector<std::string> args;
  if (argv != nullptr && argv[0] != nullptr) {
    for (char** a = argv + 1; *a != nullptr; ++a) args.emplace_back(*a);
  }
  // An unchanged configuration file is skipped only while the tables hold a document.
  OpcoesConfiguracaoTEF opcoes;
  opcoes.tabelas_com_documento = TabelasAtuaisComDocumento;
  DefinirOpcoesConfiguracaoTEF(std::move(opcoes));
  return IniciarZuvsend(args, ColaboradoresPadrao(), PartidaZuvsend(), ModuloZuvsend());
}
