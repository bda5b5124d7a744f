/*
 * Keeps one background thread that, pass after pass, counts the files of the document kind and UF
 * pairs in the parameter tables and starts or collects the child process that packs them. Starting
 * prepares certificates and parameters first, then creates the shared state and the thread;
 * stopping joins the thread before it ends the children. A pass works on slots that outlive it, so
 * alarms, waiting times and running children carry over to the next one. Its figures go to the
 * slot's progress, under the slot's mutex, and to an atomic statistics record.
 */
#include "transmitter/lote/despachante.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/programa.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/data_hora.h"
#include "support/documentos/tipos_documento.h"
#include "support/entradas_parametros.h"
#include "support/falha_utilitario.h"
#include "support/falhas_processo.h"
#include "support/log.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/estatisticas.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"
#include "transmitter/lote/filho_lote.h"
#include "transmitter/lote/lote.h"
#include "transmitter/lote/relato_filho.h"
#include "transmitter/lote/slot_empacotamento.h"
#include "transmitter/pastas/caminhos.h"
#include "transmitter/pastas/entrada_documentos.h"
#include "transmitter/pastas/garantir_pasta.h"
#include "transmitter/pastas/listas_arquivos.h"

namespace {

// State of one run of the dispatcher, made by IniciarEmpacotamentoArquivos and deleted by
// PararEmpacotamentoArquivos once the thread has been joined. The mutex trava guards only parar;
// autoridades is written and read by the dispatcher thread alone, so the passes use it without a
// lock.
struct Despachante {
  FonteDespachante fonte;
  std::thread thread;
  std::mutex trava;
  std::condition_variable sinal;
  bool parar = false;
  std::shared_ptr<const ConfiguracoesAutoridades> autoridades;
  std::unique_ptr<SlotEmpacotamento[]> slots = std::make_unique<SlotEmpacotamento[]>(kMaxSlotsEmpacotamento);
  Despachante() {
    // A slot's number is its place in the array, the same index that Documento receives from the
    // tables and uses for the statistics record.
    for (int i = 0; i < kMaxSlotsEmpacotamento; ++i) slots[static_cast<std::size_t>(i)].indice = i;
  }
};

// Guards the pointer despachante. ObterProgressoEmpacotamento holds it while it copies a slot, so
// the object cannot be deleted under a reader.
std::mutex trava_global;  // Iniciar and Parar
// The per-authority settings the passes read last, for the send scheduler.
std::mutex trava_autoridades;
// Replaced as a whole and never changed in place: a caller that took the pointer earlier keeps its
// own consistent settings.
std::shared_ptr<const ConfiguracoesAutoridades> autoridades_publicadas;
Despachante* despachante = nullptr;
// Polled by the thread between pairs and between passes. Despachante::parar is the other half of a
// stop: it wakes the thread from its timed wait.
std::atomic<bool> parar_empacotamento{false};

// Zero stands for no file found and stays zero instead of being turned into a date.
std::int64_t DataDoArquivo(std::int64_t segundos) { return segundos == 0 ? 0 : DataHora2Numero(segundos); }

bool EhTipoEmpacotado(const std::string& tipo) { return EhTipoConhecido(tipo); }

// The extension of the documents waiting to be packed.
std::string ExtensaoEmpacotada(const std::string& tipo) {
  // Falls back to "txt" both for a kind without a record and for a record whose extension is
  // empty.
  const FichaTipoDocumento* ficha = BuscarTipoDocumento(tipo);
  return ficha != nullptr && !ficha->extensao.empty() ? std::string(ficha->extensao) : std::string("txt");
}

// One pass over the tables, built anew for each round. It holds its own references to the tables
// and the configuration, so every pair of the pass is judged by the same ones even if the service
// puts others in force meanwhile.
class PassagemDespachante {
 public:
  explicit PassagemDespachante(Despachante& d) : d_(d) {}

  void Executar() {
    GravarLog(3, "ExecutarEmpacotamentos()\n");
    tabelas_ = d_.fonte.Tabelas ? d_.fonte.Tabelas() : nullptr;
    cfg_ = ObterConfiguracaoTEF();
    if (tabelas_ != nullptr) {
      const TabelasParametros& t = *tabelas_;
      // Only accesses that belong to an authority have children.
      PercorrerEntradasPorAcesso(t, [this, &t](const EntradaResolvida& e) {
        // Looked at before each pair, so a stop does not have to wait for the surveys of the pairs
        // still ahead.
        if (parar_empacotamento.load()) return false;
        if (t.Acesso[static_cast<std::size_t>(e.acesso)].IndiceVorn >= 0 && EhTipoEmpacotado(*e.tipo) &&
            !e.uf->empty()) {
          Documento(e.indice, *e.uf, *e.tipo, *e.info);
        }
        return true;
      });
    }
    GravarLog(3, "  retorno ExecutarEmpacotamentos\n");
  }

 private:
  // Handles one pair in a fixed order: survey the files, collect the child if it has ended, then
  // start the next one. The count is taken before the collection, so a slot freed in this pass can
  // get its new child in the same pass.
  void Documento(int indice, const std::string& uf, const std::string& tipo, const EntradaInfoDocVorn& idv) {
    SlotEmpacotamento& s = d_.slots[static_cast<std::size_t>(indice)];
    {
      std::lock_guard<std::mutex> t(s.trava);
      // The names change only while the slot has no child; a running child keeps the pair it was
      // started with.
      if (s.pid == 0) {
        s.p.uf = uf;
        s.p.tipo = tipo;
      }
    }
    AtualizarContadorArquivosEncriptados(s, indice, uf, tipo);
    const int inicio = AtualizarContadorArquivosTransmitir(s, indice, uf, tipo);
    GravarLog(5, "%s %s DeveAutenticar: %d TipoAutenticacao: 0x%03x\n", uf.c_str(), tipo.c_str(), idv.DeveAutenticar,
              static_cast<unsigned>(idv.TipoAutenticacao));
    // A child still running, or whose reader has not finished, keeps the slot: at most one child
    // per slot.
    if (s.pid != 0 && !Finalizar(s, indice, uf, tipo)) return;
    if (inicio != 0) Iniciar(s, uf, tipo);
  }

  int TempoEspera(const std::string& uf) const {
    // No settings read yet, or none for this UF, gives 0, which means no wait between surveys.
    if (d_.autoridades == nullptr) return 0;
    const auto it = d_.autoridades->por_uf.find(uf);
    return it == d_.autoridades->por_uf.end() ? 0 : it->second.tempo_espera;
  }

  void AtualizarContadorArquivosEncriptados(SlotEmpacotamento& s, int indice, const std::string& uf,
                                            const std::string& tipo) {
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
    // The alarm has two thresholds, so a count that swings around one value does not fill the
    // history. It is raised at 1000 files, nothing changes from 999 down to 101, and it is cleared
    // at 100.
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

  // Returns how many files a new child would find, or 0 when none may be started now: a folder is
  // not ready, the kind is RCAD, or the waiting time has not passed. In these cases the packing
  // counts of the last full survey stay as they were.
  int AtualizarContadorArquivosTransmitir(SlotEmpacotamento& s, int indice, const std::string& uf,
                                          const std::string& tipo) {
    GravarLog(7, "%s %s AtualizarContadorArquivosTransmitir(%d)\n", uf.c_str(), tipo.c_str(), indice);
    const std::string pasta_tipo = JuntarCaminho(cfg_->diretorio_transmitir, tipo);
    const std::string pasta_uf = JuntarCaminho(pasta_tipo, uf);
    if (tipo != "RCAD") {
      GravarLog(9, "  diretório do doc: %s\n", pasta_tipo.c_str());
      // The kind's folder comes first because the UF folder lies inside it.
      if (GarantirPastaRelatando(pasta_tipo, "E#C7405", "E#C7406") != EstadoPasta::Pronta) return 0;
      GravarLog(9, "  diretório da UF: %s\n", pasta_uf.c_str());
      if (GarantirPastaRelatando(pasta_uf, "E#C7407", "E#C7408") != EstadoPasta::Pronta) return 0;
    }
    // Done on every pass, ahead of the waiting-time test, so dropped files are sorted even when no
    // count is due, and files just moved are part of the count below.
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
    // The value 9999 is a marker, not a number of seconds: it skips the waiting test, and the
    // files are counted on every pass.
    if (espera != kTempoEsperaSempre) {
      const auto passados = static_cast<std::int32_t>(agora - s.ultimo_inicio);
      // With a wait of 60 and a last survey at second 1000, a pass at 1045 sees 45 and returns 0,
      // while one at 1060 goes on. The first survey of a slot never waits, because iniciado is
      // still false.
      if (s.iniciado && passados < espera) return 0;
      if (s.iniciado) sufixo = FormatarTexto(" transcorridos %d segundos (programado: %d)", passados, espera);
    }
    // The wait runs from this survey, whether or not it finds files or leads to a child.
    s.ultimo_inicio = agora;
    s.iniciado = true;

    std::int64_t primeiro = 0, bytes = 0;
    int quantidade = 0, rejeitados_entrada = 0;
    ObterQtdeArquivosTransmitir(uf, tipo, indice, pasta_uf, ExtensaoEmpacotada(tipo), primeiro, bytes,
                                quantidade, rejeitados_entrada);
    GravarLog(7, "%s %s %d arquivos para serem empacotados%s\n", uf.c_str(), tipo.c_str(), quantidade, sufixo.c_str());
    // Same scheme as the alarm for encrypted files: raised at 100000, cleared at 10000 or fewer,
    // unchanged between the two.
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
      e->espera_empacotar.store(s.alarme_espera ? 1 : 0);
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
    // This folder is not created here, so its absence simply counts as no rejected files.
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

  // The slot's child, once it has ended: counted, or reported with its own
  // lines. True when the slot is free again.
  bool Finalizar(SlotEmpacotamento& s, int indice, const std::string& uf, const std::string& tipo) {
    // Copied now because ColherFilhoLote sets s.pid to 0 once the child is collected, and the
    // failure report still needs the number.
    const int pid = s.pid;
    int codigo = -1;
    if (!ColherFilhoLote(s, indice, uf, tipo, codigo)) return false;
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
      // Takes one off without ever going below zero. When another thread has changed the value
      // meanwhile, the failed exchange reloads n and the loop tests it again: 3 becomes 2, and 0
      // stays 0.
      while (n > 0 && !e->arquivos_empacotar.compare_exchange_weak(n, n - 1)) {
      }
    }
    // A child that ends with kLoteEspera is reported only the first time, and FalhaValidacao is
    // left alone. The mark stays until a child ends with 0: two waiting codes followed by a 0 give
    // one report, then silence, then the line saying that packing resumed.
    if (codigo == kLoteEspera) {
      // No fault of the run: its documents wait, and are tried again.
      if (!s.alarme_espera) RelatarFalhaFilho(uf, tipo, pid, codigo, NomeArquivoLog(), cfg_->diretorio_transmitir);
      s.alarme_espera = true;
    } else if (codigo != 0) {
      RelatarFalhaFilho(uf, tipo, pid, codigo, NomeArquivoLog(), cfg_->diretorio_transmitir);
      FalhaValidacao.store(1);
    } else if (s.alarme_espera) {
      s.alarme_espera = false;
      GravarLog(1, "%s %s Os documentos que esperavam voltaram a ser empacotados\n", uf.c_str(), tipo.c_str());
    }
    if (e != nullptr) e->espera_empacotar.store(s.alarme_espera ? 1 : 0);
    // Told of every collected child, including those with code -1, whose exit status could not be
    // obtained.
    if (d_.fonte.FilhoEncerrado) d_.fonte.FilhoEncerrado(indice, codigo);
    return true;
  }

  // The child program: the source's, else zuvsend beside this program.
  std::string ProgramaFilho() const {
    if (!d_.fonte.programa.empty()) return d_.fonte.programa;
    std::string caminho;
    // An empty result means the folder of this program could not be found out.
    return CaminhoPrograma(caminho) == 0 ? PastaPrograma(caminho) + kProgramaZuvsend : std::string();
  }

  void Iniciar(SlotEmpacotamento& s, const std::string& uf, const std::string& tipo) {
    IniciarFilhoLote(s, ProgramaFilho(), uf, tipo);
  }

  Despachante& d_;
  std::shared_ptr<const TabelasParametros> tabelas_;
  std::shared_ptr<const ConfiguracaoTEF> cfg_;
};

// Lists the authorities whose settings are to be read, each with its UF and whether RCAD is among
// its document kinds. Counts and indices from the tables are checked against the array sizes: a
// bad UF index drops the authority, a bad document index only that document.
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
  // The predicate is tested before sleeping too, so a stop requested earlier returns at once, and
  // a spurious wake-up does not shorten the wait.
  return d.sinal.wait_for(t, std::chrono::milliseconds(ms), [&d] { return d.parar; });
}

// Body of the dispatcher thread. It ends when the stop flag is seen at the top of the loop or when
// one of the waits reports a stop.
void DispararTodosEmpacotamentos(Despachante* d) {
  GravarLog(3, "DispararTodosEmpacotamentos(%d)\n", 0);
  while (!parar_empacotamento.load()) {
    // A general time of 0 suspends the passes. The configuration is asked again after each wait of
    // 1000 ms, so packing resumes without a restart.
    if (ObterConfiguracaoTEF()->tempo_espera_geral == 0) {
      if (EsperarParada(*d, kEsperaSemTempoGeralMs)) break;
      continue;
    }
    if (auto tabelas = d->fonte.Tabelas ? d->fonte.Tabelas() : nullptr) {
      // A null result leaves the settings of an earlier pass in force, both here and for the send
      // scheduler.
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

// Gives a copy of the slot's progress, or an empty one when no dispatcher runs or the number is
// out of range. The global mutex is taken before the slot's; keep that order.
ProgressoEmpacotamento ObterProgressoEmpacotamento(int slot) {
  std::lock_guard<std::mutex> g(trava_global);
  if (despachante == nullptr || slot < 0 || slot >= kMaxSlotsEmpacotamento) return {};
  SlotEmpacotamento& s = despachante->slots[static_cast<std::size_t>(slot)];
  std::lock_guard<std::mutex> t(s.trava);
  return s.p;
}

// A certificate failure is logged here and msg comes back empty, whereas a parameter failure
// leaves its text in msg for the caller.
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
  // Cleared before the thread exists: a flag left from the last stop would make the new thread
  // leave at once.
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
  // Published only after the thread has started, so a failed start leaves the pointer null and a
  // later start is possible.
  despachante = d;
  return 0;
}

void PararEmpacotamentoArquivos() {
  GravarLog(3, "PararEmpacotamentoArquivos()\n");
  // Raised first, so that a pass under way ends at its next pair.
  parar_empacotamento.store(true);
  Despachante* d = nullptr;
  {
    // Held only to read the pointer: the join below can take long, and progress readers need this
    // mutex meanwhile.
    std::lock_guard<std::mutex> g(trava_global);
    d = despachante;
  }
  if (d == nullptr) return;
  {
    std::lock_guard<std::mutex> t(d->trava);
    // Set under the mutex so that the notification cannot fall between the thread's test of parar
    // and its sleep.
    d->parar = true;
  }
  d->sinal.notify_all();
  if (d->thread.joinable()) d->thread.join();
  // Only after the join, since the thread could otherwise start a new child or change a slot's
  // process fields at the same time.
  for (int i = 0; i < kMaxSlotsEmpacotamento; ++i) EncerrarFilhoLote(d->slots[static_cast<std::size_t>(i)]);
  {
    std::lock_guard<std::mutex> g(trava_global);
    // Cleared under the mutex before the delete, so a progress reader either finishes its copy
    // first or finds null.
    despachante = nullptr;
  }
  delete d;
}

std::shared_ptr<const ConfiguracoesAutoridades> ConfiguracoesAutoridadesAtuais() {
  std::lock_guard<std::mutex> t(trava_autoridades);
  return autoridades_publicadas;
}
