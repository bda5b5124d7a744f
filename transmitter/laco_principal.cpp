/*
 * Runs the program from its start-up checks to its orderly end. Executar makes the state block,
 * lets VerificarPartida refuse an unusable configuration, starts the packing and then repeats
 * Passagem until it returns false, after which PararOrdenadamente closes down. Packing, sending
 * and the component checks come in as callables, wired by ColaboradoresRunPadrao for a normal run,
 * and an unset one is skipped. A stop request is kept in parada_, which other threads may raise
 * too, while falhou_ remembers whether the end has to be reported as a failure.
 */
#include "transmitter/laco_principal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/copia_arquivo.h"
#include "platform/partes_caminho.h"
#include "platform/processo.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/data_hora.h"
#include "support/falhas_processo.h"
#include "support/log.h"
#include "support/falha_utilitario.h"
#include "support/versoes.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"
#include "transmitter/partida.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/certificados/infos_certificado.h"
#include "transmitter/ligacoes_bloco.h"
#include "transmitter/envio/bloqueados.h"
#include "transmitter/pastas/portadores.h"
#include "transmitter/validacao/componentes_validacao.h"
#include "transmitter/servico.h"

namespace {

// A message without its closing line feeds, for the history.
std::string SemQuebraFinal(std::string texto) {
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
  return texto;
}

// Logs at level 0, adding the line feed a message may lack.
void LogarGrave(const std::string& mensagem) {
  if (!mensagem.empty() && mensagem.back() == '\n') {
    GravarLog(0, "%s", mensagem.c_str());
  } else {
    GravarLog(0, "%s\n", mensagem.c_str());
  }
}

std::string NomeDoUsuario(uid_t uid) {
  // getpwuid_r stores the account's texts in this buffer, so the name has to be copied into the
  // result before the function returns.
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* achado = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &achado) == 0 && achado != nullptr &&
      achado->pw_name != nullptr && achado->pw_name[0] != '\0') {
    return achado->pw_name;
  }
  // A user id without an account, or a failed lookup, still gives a usable text: the number
  // itself, such as "1001".
  return std::to_string(uid);
}

// A table message with its one "%s" filled in.
std::string Preencher(const char* modelo, const std::string& valor) {
  std::string texto = modelo;
  // The value is put in by plain replacement and not by a format call, so nothing in it is read as
  // a format. A text without "%s" comes back unchanged.
  auto pos = texto.find("%s");
  if (pos != std::string::npos) texto.replace(pos, 2, valor);
  return texto;
}

std::string TextoVersao(const std::array<std::string, 3>& v) { return v[0] + "." + v[1] + "." + v[2]; }

// One row of the minimum-version table.
struct RegraVersao {
  // Compared with the TipoDocumento of the tables, and must match it in full. The three texts at
  // the end each hold one "%s", which receives the minimum version.
  const char* tipo;
  bool usa_zuvcheck;  // else zuvcheckfile
  const char* validador;
  const char* empacotador;
  const char* programa;
};
// A document type without a row here is not checked for a minimum version.
constexpr RegraVersao kRegrasVersao[] = {
    {"TEF", false,
     "E#C7264: Para transmitir o documento TEF a DLL zuvcheckfile "
     "deve estar ao menos na versão %s.\rAtualize o ZUVSEND!",
     "E#C7265: Para transmitir o documento TEF a DLL ZuvPack "
     "deve estar ao menos na versão %s.\rAtualize o ZUVSEND!",
     "E#C7266: Para transmitir o documento TEF o ZUVSEND "
     "deve estar ao menos na versão %s.\rAtualize o ZUVSEND!"},
    {"TEF-DIMP", true,
     "E#C7274: Para transmitir o documento TEF-DIMP a DLL zuvcheck "
     "deve estar ao menos na versão %s.\rAtualize o ZUVSEND!",
     "E#C7275: Para transmitir o documento TEF-DIMP a DLL ZuvPack "
     "deve estar ao menos na versão %s.\rAtualize o ZUVSEND!",
     "E#C7276: Para transmitir o documento TEF-DIMP o ZUVSEND "
     "deve estar ao menos na versão %s.\rAtualize o ZUVSEND!"},
    {"RCAD", true,
     "E#C7277: Para transmitir o documento RCAD a DLL zuvcheck "
     "deve estar ao menos na versão %s.\rAtualize o ZUVSEND!",
     "E#C7278: Para transmitir o documento RCAD a DLL ZuvPack "
     "deve estar ao menos na versão %s.\rAtualize o ZUVSEND!",
     "E#C7279: Para transmitir o documento RCAD o ZUVSEND "
     "deve estar ao menos na versão %s.\rAtualize o ZUVSEND!"},
};

}  // namespace

// Builds the set of callables for a normal run. The order matters: CNPJCertificado and
// FimValidadeCertificado are filled in before the send scheduler and the counters file take their
// copies, which would otherwise be empty.
ColaboradoresRun ColaboradoresRunPadrao() {
  ColaboradoresRun c;
  // The processes that hold files of the encrypted folder open, into the log.
  c.ExecutarHandle = [](const std::string& pasta) { ExecutarHandle("", "", pasta, 0); };
  // The validator and packer components of the program folder.
  c.VerificarDLLs = [](VersoesModulos& versoes) {
    VersoesComponentes achadas;
    const int r = VerificarDLLs(achadas);
    // The versions are handed over whatever the result, so the caller gets what was found even
    // when the check fails.
    versoes.zuvcheckfile = achadas.zuvcheckfile;
    versoes.zuvcheck = achadas.zuvcheck;
    versoes.zuvpack = achadas.zuvpack;
    return r;
  };
  c.TestarBaseCertificados = [] { TestarBaseCertificados(1); };
  // The e-CNPJ in use, known once the certificate files were prepared.
  c.CNPJCertificado = [] { return CNPJCertificado(); };
  c.FimValidadeCertificado = [](std::int64_t& fim, std::string& texto) {
    const InfosCertificado& infos = InfosCertificadoAtuais();
    // No end date is known yet. The answer false makes the pass leave out its expiry check, where
    // a zero date would look long expired.
    if (infos.fimValidadeSegundos <= 0) return false;
    fim = infos.fimValidadeSegundos;
    texto = infos.fimValidade;
    return true;
  };
  // The packing dispatcher and its "-Lote" children.
  LigarEmpacotamento(c);
  // The send scheduler: connection tests, synchronisation and send threads,
  // with the per-authority settings the dispatcher read last.
  ExtrasEnvio envio;
  // Asked at each call and not stored here, so settings that are read again later reach the
  // scheduler.
  envio.Autoridades = [] { return ConfiguracoesAutoridadesAtuais(); };
  envio.CNPJCertificado = c.CNPJCertificado;
  c.VerPacotesParaTransmitir = FuncaoVerPacotesParaTransmitir(std::move(envio));
  c.PararTransmissaoPacotes = FuncaoPararTransmissaoPacotes();
  // "ZUVSEND-contadores.xml" over the block of the run.
  const ValoresPartida& v = PartidaZuvsend();
  ExtrasFonteBloco extras;
  extras.CNPJCertificado = c.CNPJCertificado;
  extras.FimValidadeCertificado = c.FimValidadeCertificado;
  extras.ArquivosBloqueados = [] { return static_cast<std::int64_t>(TotalArquivosBloqueados()); };
  c.GravarContadores = FuncaoGravarContadores(
      OpcoesContadores{v.nome_computador, v.nome_servico, v.nome_usuario, v.arquivo_configuracao, nullptr},
      std::move(extras));
  return c;
}

int CarregarParametros(BlocoTrabalho& bloco, const std::string& arquivo, std::string& msg,
                       const std::string& computador) {
  // The tables in use go in as the starting value, and the same variable receives the new ones.
  // Unless the reader answers exactly 1, the function returns -1 and the block keeps its tables,
  // version and connection states.
  std::shared_ptr<const TabelasParametros> tabelas = bloco.tabelas_atuais.Ler();
  if (LerParametros(arquivo, tabelas, msg) != 1 || !tabelas) return -1;
  // Both holders get the same tables, so directly after a load the newest read and the ones in use
  // do not differ.
  bloco.tabelas_atuais.Publicar(tabelas);
  bloco.tabelas_novas.Publicar(tabelas);
  GravarHistoricoCompacto(computador, "",
                          FormatarTexto("USANDO PARAMETROS %d.%d.%d", tabelas->Versao, tabelas->Release,
                                   tabelas->Complemento));
  // The version number follows the tables that were just published: 1.2.3 is stored as 10203.
  bloco.versao_parametros.store(NumeroVersao(tabelas->Versao, tabelas->Release, tabelas->Complemento));
  // Connection states found with the earlier tables say nothing about the new ones, so they start
  // again as unknown.
  bloco.ReiniciarEstadosConexao();
  return 0;
}

int RemoverArquivoParada(const std::string& caminho) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is removed and its target stays. A folder
  // goes only when it is empty. The result is 0 or the errno, and callers accept ENOENT as nothing
  // to remove.
  if (lstat(caminho.c_str(), &st) != 0) return errno;
  int r = S_ISDIR(st.st_mode) ? rmdir(caminho.c_str()) : unlink(caminho.c_str());
  return r == 0 ? 0 : errno;
}

LeituraParada LerArquivoParada(const std::string& caminho) {
  LeituraParada leitura;
  struct stat st {};
  if (lstat(caminho.c_str(), &st) != 0) return leitura;
  // Anything at this path counts as a stop request, a folder or a link included; only a regular
  // file is opened for its text.
  leitura.existe = true;
  uid_t dono = st.st_uid;
  if (S_ISREG(st.st_mode)) {
    // The entry may change between the lstat and the open. O_NOFOLLOW refuses a link put there
    // meanwhile, O_NONBLOCK keeps a pipe from holding up the loop, and the fstat below confirms
    // that the opened thing is a regular file.
    DescritorArquivo arquivo(open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat aberto {};
    if (arquivo.Valido() && fstat(arquivo.Fd(), &aberto) == 0 && S_ISREG(aberto.st_mode)) {
      // The owner is taken again from the open file, so that the name and the text belong to the
      // same file.
      dono = aberto.st_uid;
      std::string bytes(kTamLeituraParada, '\0');
      std::size_t lidos = 0;
      // One read may bring less than was asked for, so it is repeated up to the limit or the end
      // of the file. An interrupted read is tried again; after any other error the bytes read so
      // far are used.
      while (lidos < bytes.size()) {
        ssize_t n = read(arquivo.Fd(), bytes.data() + lidos, bytes.size() - lidos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lidos += static_cast<std::size_t>(n);
      }
      bytes.resize(lidos);
      // The line ends at the first control character, so "maria\r\n123" gives "maria" and the log
      // entry stays on one line. Bytes above 0x7f pass, which keeps accented letters whole.
      std::size_t fim = 0;
      while (fim < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[fim]);
        if (c < 0x20 || c == 0x7f) break;
        ++fim;
      }
      leitura.primeira_linha = bytes.substr(0, fim);
    }
  }
  leitura.dono = NomeDoUsuario(dono);
  return leitura;
}

LacoPrincipal::LacoPrincipal(CServiceModule& modulo, ContextoRun& contexto)
    : modulo_(modulo),
      contexto_(contexto),
      valores_(contexto.valores != nullptr ? *contexto.valores : PartidaZuvsend()),
      parada_(contexto.ambiente.parada != nullptr ? *contexto.ambiente.parada : PedidoParadaProcesso()) {
  // The reader is made only when the environment brings none. VerificarMemoria chooses by the same
  // test, so it does not touch memoria_ when it is null.
  if (!contexto_.ambiente.LerMemoriaKB) memoria_ = std::make_unique<LeitorMemoriaPrivada>();
}

LacoPrincipal::~LacoPrincipal() = default;

void LacoPrincipal::Historico(const std::string& mensagem) {
  GravarHistoricoCompacto(valores_.nome_computador, "", SemQuebraFinal(mensagem));
}

void LacoPrincipal::Grave(const std::string& mensagem) {
  // Raises the failure flag but does not end anything: the caller must still return false or call
  // PedirParada. The message then goes to the block, when there is one, to the log and to the
  // history.
  falhou_ = true;
  if (bloco_) bloco_->DefinirErroGrave(SemQuebraFinal(mensagem), Agora());
  LogarGrave(mensagem);
  Historico(mensagem);
}

void LacoPrincipal::PedirParada() {
  // A stop asked for through this method counts as a failure, so Executar returns FalhaLaco; a
  // request made directly on parada_ leaves the flag alone.
  falhou_ = true;
  parada_.Pedir();
}

bool LacoPrincipal::Esperar(int milissegundos) {
  if (contexto_.ambiente.Esperar) return contexto_.ambiente.Esperar(milissegundos);
  return parada_.Esperar(milissegundos);
}

// Set, created (when asked) and existing. A missing setting is a serious
// error; a folder that is not there is only logged.
bool LacoPrincipal::VerificarPasta(const std::string& pasta, bool criar, const char* codigo_faltou,
                                   const char* texto_faltou, const char* codigo_problema) {
  if (pasta.empty()) {
    Grave(FormatarTexto("%s: %s", codigo_faltou, texto_faltou));
    return false;
  }
  // The result of the creation is not looked at, because the stat below decides: a folder that
  // already existed passes, and one that could not be made is reported with its error.
  if (criar) CServiceModule::CriarDiretorio(pasta);
  struct stat st {};
  int erro = 0;
  if (stat(pasta.c_str(), &st) != 0) {
    erro = errno;
  } else if (!S_ISDIR(st.st_mode)) {
    // stat succeeds on a plain file too, so the error is set by hand to give the message its text.
    erro = ENOTDIR;
  }
  if (erro != 0) {
    falhou_ = true;
    std::string problema =
        FormatarTexto("Diretório %s com problemas. %s\n", pasta.c_str(), TextoErroSistema(erro).c_str());
    GravarLog(0, "%s: %s", codigo_problema, problema.c_str());
    return false;
  }
  return true;
}

// The first failed check ends the start, so a configuration with several gaps reports them one
// start at a time. The folders are created along the way, which means that a later refusal can
// leave the earlier ones behind.
bool LacoPrincipal::VerificarPartida(const ConfiguracaoTEF& cfg) {
  if (cfg.senha_base_certificados.Vazio()) {
    Grave("E#C7256: Não foi definida a senha da base de certificados digitais!");
    return false;
  }
  if (cfg.nome_base_certificados.empty()) {
    Grave("E#C7257: Não foi definida o nome da base de certificados digitais!");
    return false;
  }
  if (!VerificarPasta(cfg.diretorio_temporario, true, "E#C7222",
                      "Faltou configurar a Pasta de Arquivos Temporários.", "E#C7221")) {
    return false;
  }
  if (cfg.somente_validar) {
    Grave("E#C7253: Programa foi configurado para só validar arquivos TEF e TEF-DIMP!");
    return false;
  }
  if (!VerificarPasta(cfg.diretorio_transmitir, true, "E#C7224",
                      "Faltou configurar a Pasta de Arquivos a Enviar.", "E#C7223") ||
      !VerificarPasta(cfg.diretorio_encriptados, true, "E#C7228",
                      "Faltou configurar a Pasta de Arquivos Encriptados.", "E#C7227") ||
      !VerificarPasta(cfg.diretorio_rejeitados, true, "E#C7248",
                      "Faltou configurar a Pasta de Arquivos Rejeitados.", "E#C7247")) {
    return false;
  }
  if (cfg.tempo_espera_geral == 0) {
    Grave("E#C7232: Faltou configurar Tempo de Espera para ver diretório de arquivos para transmitir.");
    return false;
  }
  if (cfg.arquivo_parametros.empty()) {
    Grave("E#C7233: Faltou configurar o nome do arquivo de parâmetros.");
    return false;
  }
  struct stat st {};
  int erro = 0;
  if (stat(cfg.arquivo_parametros.c_str(), &st) != 0) {
    erro = errno;
  } else if (S_ISDIR(st.st_mode)) {
    // A folder would pass the stat, so it is turned into an error here, before anything tries to
    // read parameters from it.
    erro = EISDIR;
  }
  if (erro != 0) {
    falhou_ = true;
    GravarLog(0, "E#C7234: Arquivo %s com problemas. %s\n", cfg.arquivo_parametros.c_str(),
              TextoErroSistema(erro).c_str());
    return false;
  }
  if (cfg.email_remetente.empty()) {
    Grave("E#C7249: Faltou configurar o Email do Remetente.");
    return false;
  }
  // The A3 mode is refused only when running as a service; the same configuration is accepted in a
  // run from the desktop.
  if (cfg.modo_certificado == ModoCertificado::A3 && modulo_.m_bService) {
    falhou_ = true;
    GravarLog(0,
              "E#C7280: O ZUVSEND foi configurado para funcionar com certificado e-CNPJ tipo A3 e por "
              "isso não pode ser ativado como serviço \"%s\" no Windows!\n",
              modulo_.nome_servico.c_str());
    return false;
  }
  // Fills versoes_, which the history entries and the minimum-version check use later. Without
  // this callable the check counts as passed and the versions stay unset.
  if (contexto_.colaboradores.VerificarDLLs && contexto_.colaboradores.VerificarDLLs(versoes_) != 0) {
    falhou_ = true;
    return false;
  }
  return true;
}

// Ends in one of three ways: FalhaPartida when a check, the packing start or the single-file copy
// fails, FalhaLaco when falhou_ was raised later, and Parada otherwise. Once packing has started,
// PararOrdenadamente must run before a return.
FimRun LacoPrincipal::Executar() {
  GravarLog(3, "Run() m_bService: %d m_bDesktop: %d\n", modulo_.m_bService, modulo_.m_bDesktop);
  modulo_.id_thread_principal = IdThread();
  GravarLog(3, "  Computador: %s Nome do Programa: %s\n", valores_.nome_computador.c_str(),
            valores_.caminho_programa.c_str());
  // A stop file left over from before would end the run in its first pass, so it is removed now. A
  // failure is only logged, and ENOENT is the normal case.
  int erro = RemoverArquivoParada(valores_.arquivo_parada);
  if (erro != 0 && erro != ENOENT) {
    GravarLog(1, "  Não conseguiu remover %s: %s\n", valores_.arquivo_parada.c_str(),
              TextoErroSistema(erro).c_str());
  }

  // The block exists from the start, so the checks' messages reach its
  // last serious error text.
  bloco_ = std::make_shared<BlocoTrabalho>();
  modulo_.bloco = bloco_;
  PublicarBlocoTrabalho(bloco_);

  std::shared_ptr<const ConfiguracaoTEF> cfg = ObterConfiguracaoTEF();
  if (!VerificarPartida(*cfg)) return FimRun::FalhaPartida;

  // The versions found go to the history, for whoever reads why a kind was
  // refused later.
  if (contexto_.colaboradores.VerificarDLLs) {
    Historico("ZUVSEND funcionando com zuvcheckfile.dll - versão " + TextoVersao(versoes_.zuvcheckfile));
    Historico("ZUVSEND funcionando com zuvcheck.dll - versão " + TextoVersao(versoes_.zuvcheck));
    Historico("ZUVSEND funcionando com ZuvPack.dll - versão " + TextoVersao(versoes_.zuvpack));
  }

  // The figures the counters file compares every pass against.
  ContadoresProcesso contadores;
  LerContadores("Run - Início", 2, &contadores);
  bloco_->DefinirContadores(contadores);
  bloco_->hora_inicio.store(DataHora2Numero(Agora().segundos));
  // Until the first pass sets it, the current time equals the start time, so a reader does not
  // meet a zero.
  bloco_->hora_atual.store(bloco_->hora_inicio.load());
  bloco_->versao_programa.store(
      NumeroVersao(valores_.versao_maior, valores_.versao_menor, valores_.versao_build));

  // The stop request is not cleared here: one made during the checks holds.
  modulo_.LogEvent("Serviço iniciado - versão %d.%d.%d", valores_.versao_maior, valores_.versao_menor,
                   valores_.versao_build);
  if (modulo_.m_bService) modulo_.SetServiceStatus(kEstadoServicoExecutando);

  Historico(FormatarTexto("ZUVSEND ativado - versão %d.%d.%d PID: %d Usuário: %s Modo: Validar e Transmitir "
                     "Arquivos TEF, TEF-DIMP, TEF-PDF e RCAD com e-CNPJ A%d",
                     valores_.versao_maior, valores_.versao_menor, valores_.versao_build, IdProcesso(),
                     valores_.nome_usuario.c_str(), cfg->modo_certificado == ModoCertificado::A3 ? 3 : 1));

  // The packing start loads the parameter tables into the block; without
  // them nothing is packed or sent, so its failure ends the run.
  std::string msg;
  const ColaboradoresRun& c = contexto_.colaboradores;
  // Only -1 is a failure. A context without this callable counts as a successful start.
  const int r = c.IniciarEmpacotamentoArquivos ? c.IniciarEmpacotamentoArquivos(msg) : 0;
  if (r == -1) {
    // Raised here as well as in Grave, because the message may be empty and Grave is then not
    // called.
    falhou_ = true;
    if (msg.size() >= kTamMensagemEmpacotamento) msg.resize(kTamMensagemEmpacotamento - 1);
    if (!msg.empty()) Grave(msg);
    // This way out does not pass through PararOrdenadamente, so the final counters, marked by 0
    // where a pass gives 1, are written here.
    if (contexto_.colaboradores.GravarContadores) contexto_.colaboradores.GravarContadores(0);
    return FimRun::FalhaPartida;
  }

  // Single-file run: the file goes into the to-transmit folder (replacing
  // one of the same name), whole or not at all.
  if (!valores_.arquivo_enviar.empty()) {
    // Only the last part of the path is kept: a file "b.zip" from any folder lands directly in the
    // to-transmit folder as "b.zip".
    const std::string_view nome = NomeBase(valores_.arquivo_enviar);
    const std::string destino =
        cfg->diretorio_transmitir.empty() ? std::string(nome) : JuntarCaminho(cfg->diretorio_transmitir, nome);
    erro = CopiarViaTemporario(valores_.arquivo_enviar, destino, true);
    if (erro != 0) {
      std::string texto = FormatarTexto("E#C7250: Não conseguiu copiar arquivo %s para %s! %s",
                                   valores_.arquivo_enviar.c_str(), destino.c_str(),
                                   TextoErroSistema(erro).c_str());
      falhou_ = true;
      // The text reaches the same three places as through Grave, except that it is logged at level
      // 3 and not at level 0.
      bloco_->DefinirErroGrave(texto, Agora());
      GravarLog(3, "%s\n", texto.c_str());
      Historico(texto);
      PararOrdenadamente();  // packing has started: it is stopped, not left running
      return FimRun::FalhaPartida;
    }
  }

  // Into the log: the processes that hold files of the encrypted folder open.
  if (contexto_.colaboradores.ExecutarHandle) {
    contexto_.colaboradores.ExecutarHandle(cfg->diretorio_encriptados);
  }

  // The body is empty because a pass does its own work and its own waiting.
  while (Passagem()) {
  }
  PararOrdenadamente();
  // Read after the stop, so a failure noted while closing down still counts.
  return falhou_ ? FimRun::FalhaLaco : FimRun::Parada;
}

bool LacoPrincipal::VerificarMemoria() {
  std::int64_t atual =
      contexto_.ambiente.LerMemoriaKB ? contexto_.ambiente.LerMemoriaKB() : memoria_->LerKB();
  if (atual == 0) return true;  // unreadable: this pass is skipped
  bloco_->memoria_atual_kb.store(static_cast<std::int32_t>(atual));
  // The starting figure is replaced during the first passes, so memory taken while the program
  // warms up is not held against it. Passes without a reading do not use up this count.
  if (passagens_memoria_ < kPassagensMemoriaInicial) {
    ++passagens_memoria_;
    bloco_->memoria_inicial_kb.store(static_cast<std::int32_t>(atual));
  }
  // The limit is absolute: growth below it is accepted, however large, and the starting figure
  // only serves the messages.
  if (atual <= kLimiteMemoriaKB) return true;
  int inicial = bloco_->memoria_inicial_kb.load();
  std::string cresceu = FormatarTexto("Memoria inicial: %d Kbytes e Memoria atual: %d Kbytes: Cresceu muito!\n",
                                 inicial, static_cast<int>(atual));
  GravarLog(0, "E#C7268: %s\n", cresceu.c_str());
  Grave(FormatarTexto("E#C7242: EXCESSO DE CONSUMO DE MEMÓRIA - de %d Kbytes para %d Kbytes", inicial,
                 static_cast<int>(atual)));
  return false;
}

bool LacoPrincipal::VerificarArquivoParada() {
  LeituraParada leitura = LerArquivoParada(valores_.arquivo_parada);
  if (!leitura.existe) return false;
  // The file is removed as soon as it is seen, so that it does not stop the next run as well. If
  // it cannot be removed, the stop still holds.
  int erro = RemoverArquivoParada(valores_.arquivo_parada);
  if (erro != 0 && erro != ENOENT) {
    GravarLog(1, "  Não conseguiu remover %s: %s\n", valores_.arquivo_parada.c_str(),
              TextoErroSistema(erro).c_str());
  }
  GravarLog(3, "O programa ZUVSEND foi parado pelo usuário: %s\n", leitura.primeira_linha.c_str());
  // The history names the owner of the file, while the log above quotes its first line, so the two
  // can differ.
  sufixo_parada_ = " pelo usuário: " + leitura.dono;
  if (sufixo_parada_.size() >= kTamSufixoParada) sufixo_parada_.resize(kTamSufixoParada - 1);
  return true;
}

// One round of work; true asks for another. Problems stop it in two ways: returning false leaves
// the rest of the pass out, while PedirParada lets the pass go on and is noticed at its end.
bool LacoPrincipal::Passagem() {
  const ColaboradoresRun& c = contexto_.colaboradores;
  // A stop asked during the wait, or a failure another thread raised, ends
  // the loop before any work of this pass.
  if (parada_.Pedido()) return false;
  struct Bandeira {
    const std::atomic<int>& flag;
    const char* texto;
  };
  const Bandeira bandeiras[] = {
      {FalhaBaseCertificados, "E#C7269: Ocorreu problema na base de certificados digitais."},
      {FalhaTLS, "E#C7270: Ocorreu problema na comunicação TLS."},
      {FalhaValidacao, "E#C7271: Ocorreu problema na validação do arquivo."},
      {FalhaTransmissao, "E#C7272: Ocorreu problema na transmissão de arquivo."},
  };
  // The flags are tried in the order of the table and the first one raised ends the run, so only
  // one cause is reported even if several are up.
  for (const auto& b : bandeiras) {
    if (b.flag.load() != 0) {
      Grave(b.texto);
      return false;
    }
  }
  ++passagens_;
  bloco_->hora_atual.store(DataHora2Numero(Agora().segundos));

  // The configuration; its failure and a version too old stop after this
  // pass, so the counters and the scheduler still see it through.
  int lida = contexto_.ambiente.LerConfiguracao
                 ? contexto_.ambiente.LerConfiguracao(valores_.nome_computador, 0)
                 : LerArqConfigTEF(valores_.nome_computador.c_str(), 0);
  if (lida != 0) PedirParada();
  if (VerificarVersoesMinimas() != 0) PedirParada();
  // Fetched after the reading above, and held for the rest of the pass, so the checks below work
  // on one and the same configuration.
  std::shared_ptr<const ConfiguracaoTEF> cfg = ObterConfiguracaoTEF();

  if (cfg->somente_validar) {
    Grave("E#C7261: Programa foi configurado para só validar arquivos TEF e TEF-DIMP!");
    PedirParada();
  }
  if (!VerificarMemoria()) PedirParada();
  if (c.GravarContadores) c.GravarContadores(1);
  // A single-file run ends once the scheduler has nothing left to send.
  int sem_envio = c.VerPacotesParaTransmitir ? c.VerPacotesParaTransmitir() : 1;
  if (!valores_.arquivo_enviar.empty()) {
    // Only passes in a row count, as one with something to send sets the count back: the answers
    // 1, 1, 0, 1 give 1, 2, 0, 1.
    passagens_sem_envio_ = sem_envio != 0 ? passagens_sem_envio_ + 1 : 0;
    if (passagens_sem_envio_ >= kPassagensSemEnvio) {
      GravarLog(3, "  %d passagens sem transmissão: fim do envio de %s\n", passagens_sem_envio_,
                valores_.arquivo_enviar.c_str());
      PedirParada();
    }
  }
  // The wait, cut short by a stop request; the pass goes on either way.
  Esperar(kEsperaPassagemMs);
  if (c.TestarBaseCertificados) c.TestarBaseCertificados();
  // Nothing signed with an expired certificate is accepted: stop at once.
  if (c.CNPJCertificado && c.FimValidadeCertificado) {
    std::int64_t fim = 0;
    std::string texto;
    // The end is compared in seconds with the current time and must lie in the past, so the last
    // second itself is still accepted. An unknown end date skips the check.
    if (c.FimValidadeCertificado(fim, texto) && fim < Agora().segundos) {
      Grave(FormatarTexto("E#C7262: O Certificado Digital e-CNPJ %s está com validade expirada: %s!",
                     c.CNPJCertificado().c_str(), texto.c_str()));
      return false;
    }
  }
  // Looked at after the wait, so a file put there during it takes effect in this pass.
  if (VerificarArquivoParada()) return false;
  // Under the service an A3 certificate cannot be used; the stop is orderly.
  if (modulo_.m_bService && cfg->modo_certificado == ModoCertificado::A3) {
    Grave("E#C7263: O programa ZUVSEND funcionando com certificado e-CNPJ tipo A3 não pode ser ativado "
          "como serviço do Windows!");
    return false;
  }
  // Picks up the requests made with PedirParada earlier in this pass, as well as one that arrived
  // during the wait.
  return !parada_.Pedido();
}

void LacoPrincipal::PararOrdenadamente() {
  const ColaboradoresRun& c = contexto_.colaboradores;
  // Packing is stopped before sending, so no new packages are being made while the sending is
  // wound up. The history entry comes last, after both calls have returned; its suffix is empty
  // unless a stop file ended the run.
  if (c.GravarContadores) c.GravarContadores(0);
  if (c.PararEmpacotamentoArquivos) c.PararEmpacotamentoArquivos();
  if (c.PararTransmissaoPacotes) c.PararTransmissaoPacotes();
  Historico(FormatarTexto("ZUVSEND desativado PID: %d%s", IdProcesso(), sufixo_parada_.c_str()));
}

// Returns 1 at the first version that is too old and reports only that one. Before there is a
// block or its tables are loaded there is nothing to compare, which counts as 0.
int LacoPrincipal::VerificarVersoesMinimas() {
  if (!bloco_) return 0;
  std::shared_ptr<const TabelasParametros> tabelas = bloco_->tabelas_atuais.Ler();
  if (!tabelas) return 0;
  // Without the component check versoes_ was never filled in, so the two component comparisons are
  // left out and only the program's own version is compared.
  const bool com_dlls = static_cast<bool>(contexto_.colaboradores.VerificarDLLs);
  const std::string zuvcheckfile = TextoVersao(versoes_.zuvcheckfile);
  const std::string zuvcheck = TextoVersao(versoes_.zuvcheck);
  const std::string zuvpack = TextoVersao(versoes_.zuvpack);
  const std::string programa =
      FormatarTexto("%d.%d.%d", valores_.versao_maior, valores_.versao_menor, valores_.versao_build);
  // Bounded by the array's size as well as by the count in the tables, so a count that is too high
  // cannot lead past the end of Doc.
  for (int i = 0; i < tabelas->NumDocumentos && i < kMaxDocumentos; ++i) {
    const EntradaDoc& doc = tabelas->Doc[static_cast<std::size_t>(i)];
    for (const RegraVersao& regra : kRegrasVersao) {
      if (doc.TipoDocumento != regra.tipo) continue;
      struct Comparacao {
        bool valida;
        const std::string& instalada;
        const std::string& minima;
        const char* formato;
      };
      // The order decides which message is given when several are too old: first the validator of
      // this document type, then the packer, then the program.
      const Comparacao comparacoes[] = {
          {com_dlls, regra.usa_zuvcheck ? zuvcheck : zuvcheckfile, doc.VersaoDocumento, regra.validador},
          {com_dlls, zuvpack, doc.VersaoZuvPack, regra.empacotador},
          {true, programa, doc.VersaoZUV, regra.programa},
      };
      for (const auto& cmp : comparacoes) {
        if (!cmp.valida) continue;
        // Only a negative result refuses, so a version equal to the minimum passes. With a minimum
        // of 2.1.0 the message then reads "na versão 2.1.0."
        if (VerificarVersao(cmp.instalada.c_str(), cmp.minima.c_str()) < 0) {
          Grave(Preencher(cmp.formato, cmp.minima));
          return 1;
        }
      }
    }
  }
  return 0;
}
