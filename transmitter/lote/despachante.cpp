#include "transmitter/lote/despachante.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/programa.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/data_hora.h"
#include "support/falha_utilitario.h"
#include "support/falhas_processo.h"
#include "support/log.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/estatisticas.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"
#include "transmitter/lote/lote.h"
#include "transmitter/pastas/caminhos.h"
#include "transmitter/pastas/entrada_documentos.h"
#include "transmitter/pastas/listas_arquivos.h"
#include "transmitter/validacao/processo_filho.h"

namespace {

constexpr int kEsperaLeitorMs = 500;  // the reader looks at its stop flag this often

struct Slot {
  int indice = 0;    // into InfoDocVorn, and the statistics record it feeds
  std::mutex trava;  // p, shared by the reader and the dispatcher
  ProgressoEmpacotamento p;
  // Dispatcher thread only (and PararEmpacotamentoArquivos once it has ended).
  std::int64_t ultimo_inicio = 0;
  bool iniciado = false;
  pid_t pid = 0;
  std::thread leitor;
  std::atomic<bool> leitor_terminou{false};
  std::atomic<bool> abandonar_leitor{false};
  int erros_leitor = 0;
  bool alarme_empacotar = false;
  bool alarme_encriptados = false;
};

struct Despachante {
  FonteDespachante fonte;
  std::thread thread;
  std::mutex trava;
  std::condition_variable sinal;
  bool parar = false;
  std::shared_ptr<const ConfiguracoesAutoridades> autoridades;
  std::unique_ptr<Slot[]> slots = std::make_unique<Slot[]>(kMaxSlotsEmpacotamento);
  Despachante() {
    for (int i = 0; i < kMaxSlotsEmpacotamento; ++i) slots[static_cast<std::size_t>(i)].indice = i;
  }
};

std::mutex trava_global;  // Iniciar and Parar
// The per-authority settings the passes read last, for the send scheduler.
std::mutex trava_autoridades;
std::shared_ptr<const ConfiguracoesAutoridades> autoridades_publicadas;
Despachante* despachante = nullptr;
std::atomic<bool> parar_empacotamento{false};

std::int64_t DataDoArquivo(std::int64_t segundos) { return segundos == 0 ? 0 : DataHora2Numero(segundos); }

// The phases, file, size and progress text of a slot reach its statistics
// record (the counters file's "Em validação" ... "progresso em
// empacotamento"). Called with the slot's lock held, so the reader and the
// dispatcher publish in the order they changed it.
void PublicarEmpacotamento(const Slot& s) {
  EstatisticaDocVorn* e = EstatisticaDoIndice(s.indice);
  if (e == nullptr) return;
  e->em_validacao.store(s.p.validando);
  e->em_assinatura.store(s.p.assinando);
  e->em_compactacao.store(s.p.compactando);
  e->tamanho_empacotamento.store(static_cast<std::int64_t>(s.p.tamanho));
  std::lock_guard<std::mutex> t(e->trava_textos);
  e->nome_empacotamento = s.p.arquivo;
  e->progresso_empacotamento = s.p.progresso;
}

bool EhTipoEmpacotado(const std::string& tipo) {
  return tipo == "TEF" || tipo == "TEF-DIMP" || tipo == "TEF-PDF" || tipo == "RCAD";
}

// 0 present or made, else 1 (logged).
int GarantirPasta(const std::string& caminho, const char* codigo_criar, const char* codigo_nao_pasta) {
  struct stat st {};
  if (stat(caminho.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    GravarLog(0, "%s: %s não é diretório!\n", codigo_nao_pasta, caminho.c_str());
    return 1;
  }
  if (mkdir(caminho.c_str(), 0750) != 0 && errno != EEXIST) {
    const int e = errno;
    GravarLog(0, "%s: Não conseguiu criar %s. %s\n", codigo_criar, caminho.c_str(), TextoErroSistema(e).c_str());
    return 1;
  }
  return 0;
}

std::string ValorMarcado(const std::string& linha, const char* marcador, bool& achou) {
  const std::size_t pos = linha.find(marcador);
  achou = pos != std::string::npos;
  if (!achou) return {};
  const std::size_t aspas = linha.find('"', pos + std::strlen(marcador));
  if (aspas == std::string::npos) return {};
  const std::size_t fim = linha.find('"', aspas + 1);
  return linha.substr(aspas + 1, fim == std::string::npos ? std::string::npos : fim - aspas - 1);
}

void LerResultadosEmpacotamento(Slot* slot, int fd) {
  std::string uf, tipo;
  {
    std::lock_guard<std::mutex> t(slot->trava);
    uf = slot->p.uf;
    tipo = slot->p.tipo;
  }
  GravarLog(3, "%s %s LerResultadosEmpacotamento(%x)\n", uf.c_str(), tipo.c_str(), 0u);
  std::string pedaco(kTamLeituraEmpacotamento, '\0');
  while (!slot->abandonar_leitor.load()) {
    pollfd pfd{fd, POLLIN, 0};
    const int r = poll(&pfd, 1, kEsperaLeitorMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    const ssize_t n = read(fd, pedaco.data(), kTamLeituraEmpacotamento);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    GravarLog(3, "%s %s leu do empacotamento: %d bytes\n", uf.c_str(), tipo.c_str(), static_cast<int>(n));
    GravarLogHexa(3, pedaco.data(), static_cast<int>(n));
    std::lock_guard<std::mutex> t(slot->trava);
    AplicarLinhaProgresso(pedaco.substr(0, static_cast<std::size_t>(n)), slot->p);
    PublicarEmpacotamento(*slot);
  }
  close(fd);
  {
    std::lock_guard<std::mutex> t(slot->trava);
    slot->p.validando = slot->p.assinando = slot->p.compactando = 0;
    PublicarEmpacotamento(*slot);
  }
  slot->leitor_terminou.store(true);
}

void LimparProgresso(Slot& s) {
  std::lock_guard<std::mutex> t(s.trava);
  s.p.validando = s.p.assinando = s.p.compactando = 0;
  s.p.arquivo.clear();
  s.p.tamanho = 0;
  s.p.progresso.clear();
  s.p.pid_validador = s.p.pid_extracao = 0;
  PublicarEmpacotamento(s);
}

// The validator or extraction process the child started: ended with its
// group only while it is still the child's own (a pid read from the child's
// output names no other process).
void EncerrarNeto(pid_t filho, int neto) {
  if (neto <= 1 || filho <= 0) return;
  char caminho[64];
  std::snprintf(caminho, sizeof caminho, "/proc/%d/stat", neto);
  FILE* f = std::fopen(caminho, "re");
  if (f == nullptr) return;
  char texto[512] = {};
  const std::size_t n = std::fread(texto, 1, sizeof texto - 1, f);
  std::fclose(f);
  texto[n] = '\0';
  const char* fecha = std::strrchr(texto, ')');
  int pai = 0, grupo = 0;
  char estado = 0;
  if (fecha == nullptr || std::sscanf(fecha + 1, " %c %d %d", &estado, &pai, &grupo) != 3) return;
  if (pai != filho) return;
  kill(grupo == neto ? -neto : neto, SIGKILL);
}

class PassagemDespachante {
 public:
  explicit PassagemDespachante(Despachante& d) : d_(d) {}

  void Executar() {
    GravarLog(3, "ExecutarEmpacotamentos()\n");
    tabelas_ = d_.fonte.Tabelas ? d_.fonte.Tabelas() : nullptr;
    cfg_ = ObterConfiguracaoTEF();
    if (tabelas_ != nullptr) {
      const TabelasParametros& t = *tabelas_;
      for (int a = 0; a < t.NumAcessosTotal && a < kMaxAcessos && !parar_empacotamento.load(); ++a) {
        if (t.Acesso[static_cast<std::size_t>(a)].IndiceVorn < 0) continue;
        for (int i = 0; i < t.NumInfoDocVorns && i < kMaxInfoDocVorns && !parar_empacotamento.load(); ++i) {
          const EntradaInfoDocVorn& idv = t.InfoDocVorn[static_cast<std::size_t>(i)];
          if (idv.IndiceAcesso != a || idv.IndiceDocumento < 0 || idv.IndiceDocumento >= kMaxDocumentos ||
              idv.IndiceVorn < 0 || idv.IndiceVorn >= kMaxVORNs) {
            continue;
          }
          const std::string& tipo = t.Doc[static_cast<std::size_t>(idv.IndiceDocumento)].TipoDocumento;
          const int iuf = t.VORN[static_cast<std::size_t>(idv.IndiceVorn)].IndiceUF;
          if (!EhTipoEmpacotado(tipo) || iuf < 0 || iuf >= kMaxUFs) continue;
          Documento(i, t.DadoUF[static_cast<std::size_t>(iuf)].Sigla, tipo, idv);
        }
      }
    }
    GravarLog(3, "  retorno ExecutarEmpacotamentos\n");
  }

 private:
  void Documento(int indice, const std::string& uf, const std::string& tipo, const EntradaInfoDocVorn& idv) {
    Slot& s = d_.slots[static_cast<std::size_t>(indice)];
    {
      std::lock_guard<std::mutex> t(s.trava);
      if (s.pid == 0) {
        s.p.uf = uf;
        s.p.tipo = tipo;
      }
    }
    AtualizarContadorArquivosEncriptados(s, indice, uf, tipo);
    const int inicio = AtualizarContadorArquivosTransmitir(s, indice, uf, tipo);
    GravarLog(5, "%s %s DeveAutenticar: %d TipoAutenticacao: 0x%03x\n", uf.c_str(), tipo.c_str(), idv.DeveAutenticar,
              static_cast<unsigned>(idv.TipoAutenticacao));
    if (s.pid != 0 && !Finalizar(s, indice, uf, tipo)) return;
    if (inicio != 0) Iniciar(s, uf, tipo);
  }

  int TempoEspera(const std::string& uf) const {
    if (d_.autoridades == nullptr) return 0;
    const auto it = d_.autoridades->por_uf.find(uf);
    return it == d_.autoridades->por_uf.end() ? 0 : it->second.tempo_espera;
  }

  void AtualizarContadorArquivosEncriptados(Slot& s, int indice, const std::string& uf, const std::string& tipo) {
    GravarLog(7, "%s %s AtualizarContadorArquivosEncriptados(%d)\n", uf.c_str(), tipo.c_str(), indice);
    std::int64_t primeiro = 0, bytes = 0;
    int quantidade = 0;
    ObterQtdeArquivosEncriptados(uf, tipo, uf + "_" + tipo + "_", primeiro, bytes, quantidade, indice);
    {
      std::lock_guard<std::mutex> t(s.trava);
      s.p.encriptados = quantidade;
      s.p.bytes_encriptados = bytes;
      s.p.primeiro_encriptado = primeiro;
    }
    EstatisticaDocVorn* e = EstatisticaDoIndice(indice);
    if (e != nullptr) {
      e->pacotes_esperando.store(quantidade);
      e->tamanho_encriptados.store(bytes);
      e->data_lote_mais_antigo.store(DataDoArquivo(primeiro));
    }
    GravarLog(quantidade > 0 ? 7 : 8, "%s %s %d arquivos encriptados\n", uf.c_str(), tipo.c_str(), quantidade);
    if (quantidade >= kAlarmeEncriptados && !s.alarme_encriptados) {
      s.alarme_encriptados = true;
      const std::string texto = FormatarTexto(
          "ATENÇÃO - EXCESSO DE ARQUIVOS ENCRIPTADOS tipo %s para %s: Tem %d ARQUIVOS ENCRIPTADOS em %s.", tipo.c_str(),
          uf.c_str(), quantidade, cfg_->diretorio_encriptados.c_str());
      GravarHistoricoCompacto(uf, "=>", texto);
      GravarLog(0, "E#C7470: %s\n", texto.c_str());
    } else if (quantidade <= kNormalEncriptados && s.alarme_encriptados) {
      s.alarme_encriptados = false;
      GravarHistoricoCompacto(
          uf, "=>", FormatarTexto("NORMALIZOU EMPACOTAMENTO DE ARQUIVOS tipo %s para %s.", tipo.c_str(), uf.c_str()));
    }
    if (e != nullptr) e->excesso_encriptados.store(s.alarme_encriptados ? 1 : 0);
  }

  int AtualizarContadorArquivosTransmitir(Slot& s, int indice, const std::string& uf, const std::string& tipo) {
    GravarLog(7, "%s %s AtualizarContadorArquivosTransmitir(%d)\n", uf.c_str(), tipo.c_str(), indice);
    const std::string pasta_tipo = JuntarCaminho(cfg_->diretorio_transmitir, tipo);
    const std::string pasta_uf = JuntarCaminho(pasta_tipo, uf);
    if (tipo != "RCAD") {
      GravarLog(9, "  diretório do doc: %s\n", pasta_tipo.c_str());
      if (GarantirPasta(pasta_tipo, "E#C7405", "E#C7406") != 0) return 0;
      GravarLog(9, "  diretório da UF: %s\n", pasta_uf.c_str());
      if (GarantirPasta(pasta_uf, "E#C7407", "E#C7408") != 0) return 0;
    }
    MoverArquivosParaSubdiretorios(uf, tipo, cfg_->diretorio_transmitir, *tabelas_);
    // RCAD packages are made by the TEF-DIMP children: no folder, no child,
    // only the rejected files and receipts for the counters file.
    if (tipo == "RCAD") {
      ContarRejeitadosEComprovantes(indice, uf, tipo);
      return 0;
    }

    const int espera = TempoEspera(uf);
    const std::int64_t agora = Agora().segundos;
    std::string sufixo;
    if (espera != kTempoEsperaSempre) {
      const auto passados = static_cast<std::int32_t>(agora - s.ultimo_inicio);
      if (s.iniciado && passados < espera) return 0;
      if (s.iniciado) sufixo = FormatarTexto(" transcorridos %d segundos (programado: %d)", passados, espera);
    }
    s.ultimo_inicio = agora;
    s.iniciado = true;

    std::int64_t primeiro = 0, bytes = 0;
    int quantidade = 0, rejeitados_entrada = 0;
    ObterQtdeArquivosTransmitir(uf, tipo, indice, pasta_uf, tipo == "TEF-PDF" ? "pdf" : "txt", primeiro, bytes,
                                quantidade, rejeitados_entrada);
    GravarLog(7, "%s %s %d arquivos para serem empacotados%s\n", uf.c_str(), tipo.c_str(), quantidade, sufixo.c_str());
    if (quantidade >= kAlarmeArquivosEmpacotar && !s.alarme_empacotar) {
      s.alarme_empacotar = true;
      const std::string texto = FormatarTexto("ATENÇÃO: %d ARQUIVOS PARA EMPACOTAR tipo %s para %s em %s.", quantidade,
                                              tipo.c_str(), uf.c_str(), pasta_uf.c_str());
      GravarHistoricoCompacto(uf, "=>", texto);
      GravarLog(0, "%s\n", texto.c_str());
    } else if (s.alarme_empacotar && quantidade < kNormalArquivosEmpacotar) {
      s.alarme_empacotar = false;
      GravarHistoricoCompacto(uf, "=>",
                              FormatarTexto("NORMALIZOU COM %d ARQUIVOS PARA EMPACOTAR tipo %s para %s.", quantidade,
                                            tipo.c_str(), uf.c_str()));
    }
    const auto [rejeitados, comprovantes] = ContarRejeitadosEComprovantes(indice, uf, tipo);
    if (EstatisticaDocVorn* e = EstatisticaDoIndice(indice)) {
      e->arquivos_empacotar.store(quantidade);
      e->tamanho_empacotar.store(bytes);
      e->data_empacotar_mais_antigo.store(DataDoArquivo(primeiro));
      e->excesso_empacotar.store(s.alarme_empacotar ? 1 : 0);
    }
    std::lock_guard<std::mutex> t(s.trava);
    s.p.arquivos_empacotar = quantidade;
    s.p.rejeitados = rejeitados;
    s.p.comprovantes = comprovantes;
    return quantidade;
  }

  // The rejected files of the kind and UF and the receipts, into the
  // statistics record: {rejected, receipts}.
  std::pair<int, int> ContarRejeitadosEComprovantes(int indice, const std::string& uf, const std::string& tipo) {
    int rejeitados = 0, comprovantes = 0;
    const std::string pasta_rejeitados = JuntarCaminho(JuntarCaminho(cfg_->diretorio_rejeitados, tipo), uf);
    if (ExisteCaminhoPasta(pasta_rejeitados)) {
      ObterQtdeArquivosRejeitados(uf, tipo, pasta_rejeitados, rejeitados, indice);
    }
    ObterQtdeComprovantes(uf, tipo, cfg_->pasta_comprovantes, comprovantes, indice);
    if (EstatisticaDocVorn* e = EstatisticaDoIndice(indice)) {
      e->arquivos_rejeitados.store(rejeitados);
      e->comprovantes.store(comprovantes);
    }
    return {rejeitados, comprovantes};
  }

  // true when the slot is free again.
  bool Finalizar(Slot& s, int indice, const std::string& uf, const std::string& tipo) {
    siginfo_t info{};
    bool reapado = false;  // the id may be someone else's by now: no kill, no wait
    if (waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      const int e = errno;
      GravarLog(1, "E#C7418: %s %s processo %d[%d] Erro em GetExitCodeProcess(): %d - %s\n", uf.c_str(), tipo.c_str(),
                s.pid, s.pid, e, TextoErroSistema(e).c_str());
      reapado = true;
      s.abandonar_leitor.store(true);
    } else if (info.si_pid == 0) {
      GravarLog(5, "%s %s processo %d[%d] continua em execução\n", uf.c_str(), tipo.c_str(), s.pid, s.pid);
      return false;
    }
    // What is left of its group goes with it, so the pipe closes. The child
    // is not reaped yet, so its id still names it.
    if (!reapado) kill(-s.pid, SIGKILL);
    if (s.leitor.joinable()) {
      GravarLog(6, "%s %s  Examinando thread de leitura do empacotamento ID %d\n", uf.c_str(), tipo.c_str(), indice);
      if (!s.leitor_terminou.load()) {
        if (++s.erros_leitor < kFalhasLeitorToleradas) return false;
        GravarLog(1, "%s %s    THREAD %d PARECIA ENCERRADA MAS NÃO ESTAVA!\n", uf.c_str(), tipo.c_str(), indice);
        s.abandonar_leitor.store(true);
      }
      s.leitor.join();
      GravarLog(6, "%s %s  Fechando a thread de leitura do empacotamento ID %d (retornou: %d)\n", uf.c_str(),
                tipo.c_str(), indice, 0);
    }
    int status = 0;
    int codigo = -1;
    pid_t r = -1;
    while (!reapado && (r = waitpid(s.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r == s.pid) {
      codigo = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    LimparProgresso(s);
    GravarLog(3, "%s %s  processo: %d[%d] encerrado com código %d\n", uf.c_str(), tipo.c_str(), s.pid, s.pid, codigo);
    const int pid = s.pid;
    s.pid = 0;
    {
      std::lock_guard<std::mutex> t(s.trava);
      s.p.pid_filho = 0;
      if (codigo == 0) {
        if (s.p.arquivos_empacotar > 0) --s.p.arquivos_empacotar;
        ++s.p.encerrados_ok;
      }
    }
    // A package more waiting, a document less to pack, until the next surveys.
    EstatisticaDocVorn* e = EstatisticaDoIndice(indice);
    if (codigo == 0 && e != nullptr) {
      e->pacotes_esperando.fetch_add(1);
      std::int64_t n = e->arquivos_empacotar.load();
      while (n > 0 && !e->arquivos_empacotar.compare_exchange_weak(n, n - 1)) {
      }
    }
    if (codigo != 0) {
      RelatarFalhaFilho(uf, tipo, pid, codigo, NomeArquivoLog(), cfg_->diretorio_transmitir);
      FalhaValidacao.store(1);
    }
    if (d_.fonte.FilhoEncerrado) d_.fonte.FilhoEncerrado(indice, codigo);
    return true;
  }

  void Iniciar(Slot& s, const std::string& uf, const std::string& tipo) {
    LimparProgresso(s);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      const int e = errno;
      GravarLog(1, "E#C7421: Erro em CreatePipe(): %d - %s\n", e, TextoErroSistema(e).c_str());
      return;
    }
    fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(kTamPipeEmpacotamento));
    std::string programa = d_.fonte.programa;
    if (programa.empty()) {
      std::string caminho;
      if (CaminhoPrograma(caminho) == 0) programa = PastaPrograma(caminho) + kProgramaZuvsend;
    }
    const std::vector<std::string> argumentos = ArgumentosFilhoLote(programa, uf, tipo, NivelLog.load());
    std::string linha;
    for (const std::string& a : argumentos) linha += (linha.empty() ? "" : " ") + a;
    GravarLog(4, "%s %s  executando: %s\n", uf.c_str(), tipo.c_str(), linha.c_str());
    pid_t pid = 0;
    const int erro = IniciarProcessoFilho(argumentos, "", fds[1], fds[1], pid);
    close(fds[1]);
    if (erro != 0) {
      close(fds[0]);
      GravarLog(1, "E#C7419: %s %s Erro em CreateProcess(): %d - %s\n", uf.c_str(), tipo.c_str(), erro,
                TextoErroSistema(erro).c_str());
      return;
    }
    GravarLog(3, "%s %s  processo: %d[%d] iniciado\n", uf.c_str(), tipo.c_str(), pid, pid);
    s.pid = pid;
    s.erros_leitor = 0;
    s.leitor_terminou.store(false);
    s.abandonar_leitor.store(false);
    {
      std::lock_guard<std::mutex> t(s.trava);
      s.p.uf = uf;
      s.p.tipo = tipo;
      s.p.pid_filho = pid;
      ++s.p.partidas;
    }
    try {
      s.leitor = std::thread(LerResultadosEmpacotamento, &s, fds[0]);
      GravarLog(6, "%s %s  Criando a thread de leitura do empacotamento com ID: %d\n", uf.c_str(), tipo.c_str(), pid);
    } catch (const std::system_error& e) {
      close(fds[0]);
      s.leitor_terminou.store(true);
      GravarLog(0, "E#C7424: %s Erro %d em _beginthreadex: %s\n", tipo.c_str(), e.code().value(),
                TextoErroSistema(e.code().value()).c_str());
    }
  }

  Despachante& d_;
  std::shared_ptr<const TabelasParametros> tabelas_;
  std::shared_ptr<const ConfiguracaoTEF> cfg_;
};

std::vector<AutoridadeConfiguracao> Autoridades(const TabelasParametros& t) {
  std::vector<AutoridadeConfiguracao> r;
  for (int v = 0; v < t.NumVORNs && v < kMaxVORNs; ++v) {
    const EntradaVORN& vorn = t.VORN[static_cast<std::size_t>(v)];
    if (vorn.IndiceUF < 0 || vorn.IndiceUF >= kMaxUFs) continue;
    AutoridadeConfiguracao a;
    a.uf = t.DadoUF[static_cast<std::size_t>(vorn.IndiceUF)].Sigla;
    for (int k = 0; k < vorn.NumTiposDocumentos && k < kMaxDocumentosPorVorn; ++k) {
      const int idv = vorn.IndiceDocVorn[static_cast<std::size_t>(k)];
      if (idv < 0 || idv >= kMaxInfoDocVorns) continue;
      const int d = t.InfoDocVorn[static_cast<std::size_t>(idv)].IndiceDocumento;
      if (d >= 0 && d < kMaxDocumentos && t.Doc[static_cast<std::size_t>(d)].TipoDocumento == "RCAD") a.tem_rcad = true;
    }
    r.push_back(a);
  }
  return r;
}

// Waits up to ms; true when asked to stop.
bool EsperarParada(Despachante& d, int ms) {
  std::unique_lock<std::mutex> t(d.trava);
  return d.sinal.wait_for(t, std::chrono::milliseconds(ms), [&d] { return d.parar; });
}

void DispararTodosEmpacotamentos(Despachante* d) {
  GravarLog(3, "DispararTodosEmpacotamentos(%d)\n", 0);
  while (!parar_empacotamento.load()) {
    if (ObterConfiguracaoTEF()->tempo_espera_geral == 0) {
      if (EsperarParada(*d, kEsperaSemTempoGeralMs)) break;
      continue;
    }
    if (auto tabelas = d->fonte.Tabelas ? d->fonte.Tabelas() : nullptr) {
      if (auto lidas = LerOutrasConfiguracoesTEF(Autoridades(*tabelas))) {
        d->autoridades = lidas;
        std::lock_guard<std::mutex> t(trava_autoridades);
        autoridades_publicadas = std::move(lidas);
      }
    }
    PassagemDespachante(*d).Executar();
    if (EsperarParada(*d, d->fonte.intervalo_ms)) break;
  }
  GravarLog(3, "retorno DispararTodosEmpacotamentos\n");
}

}  // namespace

std::vector<std::string> ArgumentosFilhoLote(const std::string& programa, const std::string& uf,
                                             const std::string& tipo, int nivel_log) {
  std::vector<std::string> a{programa, "-Lote", "-" + uf, "-" + tipo};
  if (nivel_log >= 8) {
    a.emplace_back("-L");
  } else if (nivel_log >= 1) {
    a.emplace_back("-l");
  }
  return a;
}

void AplicarLinhaProgresso(const std::string& pedaco, ProgressoEmpacotamento& p) {
  std::string linha = pedaco;
  if (!linha.empty() && linha.back() == '\n') linha.pop_back();
  if (const std::size_t lf = linha.rfind('\n'); lf != std::string::npos) linha.erase(0, lf + 1);
  p.validando = linha.starts_with("validação") ? 1 : 0;
  p.assinando = linha.starts_with("assinatura") ? 1 : 0;
  p.compactando = linha.starts_with("compactação") ? 1 : 0;
  bool achou = false;
  const std::string processo = ValorMarcado(linha, "processo:", achou);
  if (achou) {
    p.pid_validador = std::atoi(processo.c_str());
    p.pid_extracao = 0;
  } else {
    const std::string extracao = ValorMarcado(linha, "processo_ZuvMarkView:", achou);
    if (achou) {
      p.pid_extracao = std::atoi(extracao.c_str());
      return;
    }
    p.pid_validador = 0;
  }
  std::string valor = ValorMarcado(linha, "arquivo:", achou);
  if (achou) p.arquivo = valor;
  valor = ValorMarcado(linha, "tamanho:", achou);
  if (achou) p.tamanho = std::strtoull(valor.c_str(), nullptr, 10);
  valor = ValorMarcado(linha, "progresso:", achou);
  if (achou) p.progresso = valor;
}

std::string RelatarFalhaFilho(const std::string& uf, const std::string& tipo, int pid, int codigo,
                              const std::string& log_servico, const std::string& pasta_transmitir) {
  std::string parte;
  for (const char* raiz : {"zuvsend_", "log_tef_"}) {
    if (const std::size_t pos = log_servico.rfind(raiz); pos != std::string::npos) {
      parte = log_servico.substr(0, pos + std::strlen(raiz));
      break;
    }
  }
  std::string sufixo;
  if (!parte.empty()) {
    const std::string nomes[] = {
        parte + FormatarTexto("%s-%s-%d_1.LOG", uf.c_str(), tipo.c_str(), pid),
        parte + FormatarTexto("%s-%s-%d.LOG", uf.c_str(), tipo.c_str(), pid),
        parte + FormatarTexto("%d_%s-%s-%d_1.LOG", pid, uf.c_str(), tipo.c_str(), pid),
    };
    GravarLog(3, "Log do processo de encriptação: %s\n", nomes[0].c_str());
    GravarLog(3, "Log do processo de encriptação de depuração: %s\n", nomes[2].c_str());
    FILE* f = nullptr;
    std::string achado;
    for (const std::string& nome : nomes) {
      const int fd = open(nome.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (f = fdopen(fd, "r")) == nullptr) {
        close(fd);
        continue;
      }
      achado = nome;
      break;
    }
    if (f == nullptr) {
      GravarLog(3, "  Não encontrou arquivo de LOG\n");
    } else {
      char linha[kTamLinhaLogFilho + 1];
      int numero = 0, ultima = 0;
      while (std::fgets(linha, sizeof linha, f) != nullptr) {
        ++numero;
        if (std::strstr(linha, ".0]:E#C") != nullptr) {
          GravarLog(0, "%s %s - %s", uf.c_str(), tipo.c_str(), linha);
          ultima = numero;
        }
      }
      std::fclose(f);
      GravarLog(3, "  Encontrou o arquivo de LOG %s\n", achado.c_str());
      sufixo = FormatarTexto("Vide linha %d de %s.", ultima, achado.c_str());
    }
  }
  std::string texto;
  switch (codigo) {
    case 1:
      texto = FormatarTexto("E#C7430: %s %s: Processo %d: Problemas em certificados digitais.%s\n", uf.c_str(),
                            tipo.c_str(), pid, sufixo.c_str());
      break;
    case 2:
      texto = FormatarTexto("E#C7431: %s %s: Processo %d: Problemas com a DLL ZuvPack.%s\n", uf.c_str(), tipo.c_str(),
                            pid, sufixo.c_str());
      break;
    case 5:
      texto = FormatarTexto("E#C7432: %s %s: Processo %d: Problemas na leitura de parametros.dat.%s\n", uf.c_str(),
                            tipo.c_str(), pid, sufixo.c_str());
      break;
    case 6:
      texto = FormatarTexto("E#C7433: %s %s: Processo %d: Problemas com o conteúdo do parametros.dat.%s\n",
                            uf.c_str(), tipo.c_str(), pid, sufixo.c_str());
      break;
    case 10:
      texto = FormatarTexto(
          "E#C7434: %s %s: Processo %d: Problemas na renomeação ou remoção de arquivos na pasta %s.%s\n", uf.c_str(),
          tipo.c_str(), pid, pasta_transmitir.c_str(), sufixo.c_str());
      break;
    default:
      texto = FormatarTexto("E#C7435: %s %s: Processo %d: Problemas de execução - retorno: %d.%s\n", uf.c_str(),
                            tipo.c_str(), pid, codigo, sufixo.c_str());
      break;
  }
  GravarLog(0, "%s", texto.c_str());
  return texto;
}

ProgressoEmpacotamento ObterProgressoEmpacotamento(int slot) {
  std::lock_guard<std::mutex> g(trava_global);
  if (despachante == nullptr || slot < 0 || slot >= kMaxSlotsEmpacotamento) return {};
  Slot& s = despachante->slots[static_cast<std::size_t>(slot)];
  std::lock_guard<std::mutex> t(s.trava);
  return s.p;
}

int IniciarEmpacotamentoArquivos(std::string& msg, FonteDespachante fonte) {
  GravarLog(3, "IniciarEmpacotamentoArquivos(%s, %d)\n", "", static_cast<int>(kTamPipeEmpacotamento));
  msg.clear();
  if (fonte.PrepararCertificados) {
    if (fonte.PrepararCertificados(msg) != 0) {
      if (!msg.empty()) GravarLog(0, "%s\n", msg.c_str());
      msg.clear();
      return -1;
    }
  } else {
    if (CarregarCertificados(1, &msg) != 1) {
      if (!msg.empty()) GravarLog(0, "%s\n", msg.c_str());
      msg.clear();
      return -1;
    }
    TestarBaseCertificados(0);
  }
  if (fonte.CarregarParametros && fonte.CarregarParametros(msg) != 0) return -1;
  // No child of this service runs yet: what children of a killed earlier
  // run left half made (packages, signing keys) goes now.
  if (auto cfg = ObterConfiguracaoTEF()) RemoverRestosDeFilhosMortos(*cfg);

  std::lock_guard<std::mutex> g(trava_global);
  if (despachante != nullptr) {
    GravarLog(1, "E#C7416: A thread continua em execução!\n");
    return -1;
  }
  parar_empacotamento.store(false);
  auto* d = new Despachante;
  d->fonte = std::move(fonte);
  try {
    d->thread = std::thread(DispararTodosEmpacotamentos, d);
  } catch (const std::system_error& e) {
    GravarLog(0, "E#C7417: Erro %d em _beginthreadex: %s\n", e.code().value(), TextoErroSistema(e.code().value()).c_str());
    delete d;
    return -1;
  }
  despachante = d;
  return 0;
}

void PararEmpacotamentoArquivos() {
  GravarLog(3, "PararEmpacotamentoArquivos()\n");
  parar_empacotamento.store(true);
  Despachante* d = nullptr;
  {
    std::lock_guard<std::mutex> g(trava_global);
    d = despachante;
  }
  if (d == nullptr) return;
  {
    std::lock_guard<std::mutex> t(d->trava);
    d->parar = true;
  }
  d->sinal.notify_all();
  if (d->thread.joinable()) d->thread.join();
  for (int i = 0; i < kMaxSlotsEmpacotamento; ++i) {
    Slot& s = d->slots[static_cast<std::size_t>(i)];
    if (s.pid == 0) continue;
    ProgressoEmpacotamento p;
    {
      std::lock_guard<std::mutex> t(s.trava);
      p = s.p;
    }
    EncerrarNeto(s.pid, p.pid_extracao);
    if (p.pid_extracao > 1) {
      GravarLog(3, "%s %s  Processo de extração do TXT: %d cancelado\n", p.uf.c_str(), p.tipo.c_str(), p.pid_extracao);
    }
    EncerrarNeto(s.pid, p.pid_validador);
    if (p.pid_validador > 1) {
      GravarLog(3, "%s %s  Processo de validação: %d cancelado\n", p.uf.c_str(), p.tipo.c_str(), p.pid_validador);
    }
    if (kill(-s.pid, SIGKILL) != 0 && errno != ESRCH) {
      const int e = errno;
      GravarLog(1, "E#C7428: Erro em TerminateProcess: %d - %s\n", e, TextoErroSistema(e).c_str());
    } else {
      GravarLog(3, "%s %s  Processo de empacotamento: %d[%d] cancelado\n", p.uf.c_str(), p.tipo.c_str(), s.pid, s.pid);
    }
    int status = 0;
    while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
    s.pid = 0;
    s.abandonar_leitor.store(true);
    if (s.leitor.joinable()) s.leitor.join();
  }
  {
    std::lock_guard<std::mutex> g(trava_global);
    despachante = nullptr;
  }
  delete d;
}

std::shared_ptr<const ConfiguracoesAutoridades> ConfiguracoesAutoridadesAtuais() {
  std::lock_guard<std::mutex> t(trava_autoridades);
  return autoridades_publicadas;
}
