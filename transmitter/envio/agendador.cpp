/*
 * Decides, one pass at a time, which network threads to start: connection tests, parameter
 * synchronisation and package sends. A pass goes over the accesses first, then closes the send
 * threads that ended, then looks for a package for each free slot. Its records are in acessos_ and
 * slots_, while a thread works on the shared context and a session of its own. New parameter
 * tables wait until no thread runs; while they are pending the pass starts nothing. The free
 * functions at the end reach the scheduler in use through a pointer guarded by a mutex.
 */
#include "transmitter/envio/agendador.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/aleatorio.h"
#include "platform/relogio.h"
#include "support/contadores_processo.h"
#include "support/data_hora.h"
#include "support/entradas_parametros.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"
#include "transfer/servidores.h"
#include "transfer/tls.h"
#include "transfer/transporte.h"
#include "configuracao/historico.h"
#include "transmitter/contadores/arquivo_contadores.h"
#include "transmitter/envio/bloqueados.h"
#include "transmitter/envio/comparar_parametros.h"
#include "transmitter/envio/envio_arquivo.h"
#include "transmitter/envio/teste_conexao.h"
#include "transmitter/pastas/listas_arquivos.h"

// ---- ThreadEnvio ----

ThreadEnvio::~ThreadEnvio() {
  // Destroying a std::thread that is still joinable ends the process, so a thread nobody closed is
  // let go.
  if (t_.joinable()) t_.detach();
}

bool ThreadEnvio::Iniciar(std::function<int()> rotina, int id, int& erro) {
  erro = 0;
  if (t_.joinable()) t_.join();  // an ended thread not yet closed
  // Shared with the thread instead of reached through this object: a detached thread can still
  // store its result after the ThreadEnvio is gone.
  auto fim = std::make_shared<std::atomic<bool>>(false);
  auto codigo = std::make_shared<std::atomic<int>>(0);
  try {
    t_ = std::thread([rotina = std::move(rotina), fim, codigo] {
      // The code is stored before the end flag, so whoever sees the flag set can already read the
      // code.
      codigo->store(rotina());
      fim->store(true);
    });
  } catch (const std::system_error& e) {
    // Raised when the system cannot create the thread. The fields below are then not touched.
    erro = e.code().value();
    return false;
  }
  fim_ = std::move(fim);
  codigo_ = std::move(codigo);
  id_ = id;
  return true;
}

// Waits for the thread to end and gives its routine's code. With no thread, or on a second call,
// it gives 0 at once.
int ThreadEnvio::Fechar() {
  if (!t_.joinable()) return 0;
  t_.join();
  return codigo_->load();
}

void ThreadEnvio::Soltar() {
  if (t_.joinable()) t_.detach();
}

int ThreadEnvio::Aguardar() { return Fechar(); }

// ---- Rotinas ----

RotinasEnvio RotinasEnvioPadrao() {
  RotinasEnvio r;
  r.TransmiteTeste = ::TransmiteTeste;
  r.SincronizarParametros = ::SincronizarParametros;
  r.EnviarArquivoEncriptado = ::EnviarArquivoEncriptado;
  // The variable can only shorten the test interval: it must be a whole number from 1 to
  // kIntervaloTesteCurto. "5" is taken and "5x" is not, as strtol stops at the x. A valid value
  // also removes the delay of the first test.
  if (const char* v = std::getenv("ZUV_INTERVALO_TESTE_CONEXAO"); v != nullptr && v[0] != '\0') {
    char* fim = nullptr;
    const long segundos = std::strtol(v, &fim, 10);
    if (*fim == '\0' && segundos >= 1 && segundos <= kIntervaloTesteCurto) {
      r.intervalo_teste_curto = static_cast<int>(segundos);
      r.AtrasoPrimeiroTeste = [] { return 0; };
    }
  }
  return r;
}

namespace {

const char* NomeTipoThread(int tipo) {
  switch (tipo) {
    case kThreadSincronismo: return "sincronismo de parâmetros";
    case kThreadTeste: return "teste de conexão";
    default: return "transmissão de arquivo";
  }
}

// The first InfoDocVorn entry of access a of a sent kind, or -1.
int PrimeiraEntradaDoAcesso(const TabelasParametros& t, int a) {
  int achada = -1;
  // The callback answers true to go on and false once the first match is kept.
  PercorrerEntradasDoAcesso(t, a, [&achada](const EntradaResolvida& e) {
    if (!EhTipoTransmitido(*e.tipo)) return true;
    achada = e.indice;
    return false;
  });
  return achada;
}

// Whether entry i is a slot the scheduler sends for: a sent kind on an access
// that belongs to an authority.
bool SlotDeEnvio(const TabelasParametros& t, int i) {
  if (!EhTipoTransmitido(TipoDaEntrada(t, i))) return false;
  const int a = t.InfoDocVorn[static_cast<std::size_t>(i)].IndiceAcesso;
  // The index is checked from both sides before Acesso is read with it, so the order of these
  // conditions matters.
  return a >= 0 && a < t.NumAcessosTotal && a < kMaxAcessos && t.Acesso[static_cast<std::size_t>(a)].IndiceVorn >= 0;
}

// Guards the pointer alone. Callers copy it under the lock and work without it, so a long pass
// does not hold up others.
std::mutex g_trava_agendador;
std::shared_ptr<AgendadorEnvio> g_agendador;

}  // namespace

// ---- AgendadorEnvio ----

AgendadorEnvio::AgendadorEnvio(std::shared_ptr<ContextoEnvio> contexto, RotinasEnvio rotinas)
    : contexto_(std::move(contexto)), rotinas_(std::move(rotinas)), acessos_(kMaxAcessos), slots_(kMaxInfoDocVorns) {
  // No send of this run has begun: a receipt work file is a former run's.
  RemoverComprovantesDeTrabalho();
}

AgendadorEnvio::~AgendadorEnvio() {
  // Lets running threads go instead of waiting for them. They keep the context and their session
  // alive through shared pointers.
  for (auto& a : acessos_) a.thread.Soltar();
  for (auto& s : slots_) s.thread.Soltar();
}

int AgendadorEnvio::Atraso() {
  if (rotinas_.AtrasoPrimeiroTeste) return rotinas_.AtrasoPrimeiroTeste();
  std::uint8_t b = 0;
  ObterBytesAleatorios(&b, 1);
  // The + 1 makes the range run from 0 to kAtrasoMaximoPrimeiroTeste inclusive.
  return b % (kAtrasoMaximoPrimeiroTeste + 1);
}

bool AgendadorEnvio::AlgumaThreadAtiva() const {
  for (const auto& a : acessos_) {
    if (a.thread.Ativa()) return true;
  }
  for (const auto& s : slots_) {
    if (s.thread.Ativa()) return true;
  }
  return false;
}

// Fills the session for one thread from entry slot, which must be a valid index. The session holds
// the tables by shared pointer, so they outlive a change of parameters for as long as the thread
// needs them.
std::shared_ptr<SessaoTransmissao> AgendadorEnvio::PrepararSessao(const std::shared_ptr<const TabelasParametros>& t,
                                                                  int tipo, int slot, const std::string& uf) {
  auto s = std::make_shared<SessaoTransmissao>();
  s->tipo = tipo;
  s->uf = uf;
  s->indice_doc_vorn = slot;
  s->indice_vorn = t->InfoDocVorn[static_cast<std::size_t>(slot)].IndiceVorn;
  s->documento = TipoDaEntrada(*t, slot);
  s->tabelas = t;
  s->versao_programa = VersaoProgramaEnvio(*contexto_);
  return s;
}

bool AgendadorEnvio::Iniciar(ThreadEnvio& thread,
                             const std::function<int(ContextoEnvio&, SessaoTransmissao&, int)>& rotina,
                             const std::shared_ptr<SessaoTransmissao>& sessao, int linha, int& erro) {
  auto contexto = contexto_;
  auto r = rotina;
  // The lambda captures copies and not this, so the thread does not depend on the scheduler. An
  // empty routine counts as a thread that returned 1. The id is used up even when the start fails.
  return thread.Iniciar([contexto, r, sessao, linha] { return r ? r(*contexto, *sessao, linha) : 1; }, proximo_id_++,
                        erro);
}

// Puts the new tables into use for the senders and for the transfer client, then restarts the
// statistics that referred to the old ones. Call it only with no thread running.
void AgendadorEnvio::TrocarParametros(const TabelasParametros& atuais,
                                      const std::shared_ptr<const TabelasParametros>& novas) {
  BlocoTrabalho& bloco = *contexto_->bloco;
  bloco.tabelas_atuais.Publicar(novas);
  bloco.versao_parametros.store(VersaoNumerica(novas->Versao, novas->Release, novas->Complemento));
  TabelasTransferencia().Publicar(novas);
  GravarHistoricoCompacto("", "",
                          FormatarTexto("USANDO OS NOVOS PARAMETROS %d.%d.%d (era %d.%d.%d)", novas->Versao,
                                        novas->Release, novas->Complemento, atuais.Versao, atuais.Release,
                                        atuais.Complemento));
  ReiniciarEstatistica(*contexto_, &atuais);
  novos_pendentes_ = 0;
  PedirReconstrucaoContadores();
}

bool AgendadorEnvio::CompararNovosParametros(const TabelasParametros& atuais, const TabelasParametros& novas) {
  // With no difference recorded, nothing is marked and the tables in use stay.
  if (!RegistrarDiferencasParametros(atuais, novas)) return false;
  // Only marks the change. The switch is made by a later pass, once the running threads have
  // ended.
  novos_pendentes_ = 1;
  GravarHistoricoCompacto("", "",
                          FormatarTexto("Recebeu NOVOS PARAMETROS %d.%d.%d. Aguardando encerramento das "
                                        "transmissões em progresso.",
                                        novas.Versao, novas.Release, novas.Complemento));
  return true;
}

// One pass of the scheduler. Gives 0 when a send was started or new parameters are pending or just
// switched in, and 1 otherwise; starting a test or a synchronisation does not change the result.
// The thread count serves only the log.
int AgendadorEnvio::VerPacotesParaTransmitir() {
  GravarLog(5, "VerPacotesParaTransmitir()\n");
  ContextoEnvio& c = *contexto_;
  // Held for the whole pass, so every step sees the same tables even if others are published
  // meanwhile.
  auto t = TabelasEnvio(c);
  int threads = 0;
  int resultado = 1;
  if (!t) {
    GravarLog(5, "  retorno VerPacotesParaTransmitir - 2: %d Threads: %d\n", resultado, threads);
    return resultado;
  }
  // The transfer client's exchanges use the tables in use.
  if (TabelasTransferencia().Ler() != t) TabelasTransferencia().Publicar(t);
  const std::int64_t agora = Agora().segundos;

  for (int a = 0; a < t->NumAcessosTotal && a < kMaxAcessos; ++a) {
    const int slot = PrimeiraEntradaDoAcesso(*t, a);
    if (slot < 0) continue;
    const std::string uf = UFDaEntrada(*t, slot);
    const int espera = TempoEsperaUF(c, uf);
    // The home state goes on even when it does not transmit, because its access also synchronises
    // the parameters.
    if (espera == kEsperaSemTransmissao && uf != kUFCasa) continue;
    RegistroAcesso& ra = acessos_[static_cast<std::size_t>(a)];

    // One thread per access at a time: a running one keeps the access busy.
    int terminou = -1;
    if (ra.thread.Existe()) {
      GravarLog(7, "%s  Examinando thread geral ID %d\n", uf.c_str(), ra.thread.Id());
      if (ra.thread.Ativa()) {
        ++threads;
        continue;
      }
      const int id = ra.thread.Id();
      const int codigo = ra.thread.Fechar();
      GravarLog(6, "%s  Fechando a thread de %s ID %d (retornou: %d)\n", uf.c_str(), NomeTipoThread(ra.tipo_thread),
                id, codigo);
      LerContadores("Thread fechada", kModoContadoresIntervalo, nullptr);
      terminou = ra.tipo_thread;
      ra.tipo_thread = -1;
      ra.sessao.reset();
    }
    // New parameters switch in only once nothing runs, so no thread works on
    // tables that change under it.
    if (novos_pendentes_ != 0 && !AlgumaThreadAtiva()) {
      auto novas = c.bloco->tabelas_novas.Ler();
      if (novas && novas != t) {
        TrocarParametros(*t, novas);
        GravarLog(5, "  retorno VerPacotesParaTransmitir - 1: %d Threads: %d\n", 0, threads);
        return 0;
      }
      // Marked as pending, but there is nothing different to switch to: the mark is dropped so
      // that sends can resume.
      novos_pendentes_ = 0;
    }
    // A finished synchronisation may have brought tables worth comparing.
    if (terminou == kThreadSincronismo) {
      auto novas = c.bloco->tabelas_novas.Ler();
      // This comes after the switch above, so tables accepted here wait for at least the next
      // pass. A set without documents is ignored.
      if (novas && novas != t && novas->NumDocumentos > 0) CompararNovosParametros(*t, *novas);
      // Released whatever the comparison gave; with the global flag left on, no other
      // synchronisation would start.
      ra.sincronizando = 0;
      sincronismo_global_.store(false);
    }
    if (terminou == kThreadTeste) ra.testando = 0;
    // Connection tests: the first after a random delay, so accesses do not
    // all test at once; then short intervals until enough succeed in a row.
    const bool tinha_hora = ra.hora_teste != 0;
    if (terminou != kThreadTeste && ra.hora_teste == 0) ra.hora_teste = agora + Atraso();
    // Leaves the access loop without starting anything. Ended send threads are still closed below,
    // before the pass returns.
    if (novos_pendentes_ != 0) break;
    // An access whose test has just ended does not start another in the same pass, which leaves
    // room for the synchronisation below.
    if (terminou != kThreadTeste && tinha_hora && espera != kEsperaSemTransmissao) {
      std::atomic<std::int32_t>* estado = EstadoConexaoEnvio(c, slot);
      const int conectado = estado != nullptr && estado->load() == 1;
      // A lost connection overrides a long interval, so the access is tested again at the short
      // one.
      const int intervalo = ra.intervalo != 0 && conectado ? ra.intervalo : rotinas_.intervalo_teste_curto;
      if (agora >= ra.hora_teste + intervalo) {
        if (conectado) {
          // Counts the state left by earlier tests, not the test about to start. The long interval
          // begins when the count reaches kSucessosParaIntervaloLongo, and one lost connection
          // sets it back to zero.
          ++ra.sucessos;
          ra.intervalo = ra.sucessos < kSucessosParaIntervaloLongo ? rotinas_.intervalo_teste_curto : kIntervaloTesteLongo;
        } else {
          ra.sucessos = 0;
          ra.intervalo = rotinas_.intervalo_teste_curto;
        }
        // Set before the start, so a thread that could not be created is also tried again only
        // after the interval.
        ra.hora_teste = agora;
        ra.testando = 1;
        ra.sessao = PrepararSessao(t, kThreadTeste, slot, uf);
        int erro = 0;
        // Accesses take the lines from kLinhaAcesso on; sends pass their slot index i as the line.
        if (Iniciar(ra.thread, rotinas_.TransmiteTeste, ra.sessao, kLinhaAcesso + a, erro)) {
          ra.tipo_thread = kThreadTeste;
          ++threads;
          GravarLog(6, "%s %s  Criando a thread de teste de conexão com ID: %d\n", uf.c_str(),
                    ra.sessao->documento.c_str(), ra.thread.Id());
        } else {
          ra.testando = 0;
          GravarLog(0, "E#C7436: %s Erro %d em _beginthreadex: %s\n", uf.c_str(), erro,
                    std::generic_category().message(erro).c_str());
        }
        continue;
      }
    }
    // Only the home state's access synchronises the parameters, one at a time.
    if (!sincronismo_global_.load() && uf == kUFCasa && agora >= ra.proxima_sincronizacao) {
      // Moved forward before the start, so a failed start waits a full kIntervaloSincronismo as
      // well.
      ra.proxima_sincronizacao = agora + kIntervaloSincronismo;
      ra.sessao = PrepararSessao(t, kThreadSincronismo, slot, uf);
      ra.sincronizando = 1;
      sincronismo_global_.store(true);
      LerContadores("Thread SINC abrindo", kModoContadoresIntervalo, nullptr);
      int erro = 0;
      if (Iniciar(ra.thread, rotinas_.SincronizarParametros, ra.sessao, kLinhaAcesso + a, erro)) {
        ra.tipo_thread = kThreadSincronismo;
        ++threads;
        GravarLog(6, "%s %s  Criando a thread de sincronismo de parâmetros com ID: %d\n", uf.c_str(),
                  ra.sessao->documento.c_str(), ra.thread.Id());
      } else {
        ra.sincronizando = 0;
        sincronismo_global_.store(false);
        GravarLog(0, "E#C7437: %s Erro %d em _beginthreadex: %s\n", uf.c_str(), erro,
                  std::generic_category().message(erro).c_str());
      }
      // Ends the access loop whether or not the thread started; the accesses left are seen in the
      // next pass. The send slots are still handled in this one.
      break;
    }
  }

  // Send threads that ended.
  for (int i = 0; i < t->NumInfoDocVorns && i < kMaxInfoDocVorns; ++i) {
    // Ended sends are closed before the packages are looked at, so a slot freed here can take its
    // next package in the same pass.
    RegistroSlot& rs = slots_[static_cast<std::size_t>(i)];
    if (!rs.thread.Existe() || !SlotDeEnvio(*t, i)) continue;
    const std::string uf = UFDaEntrada(*t, i);
    const std::string tipo = TipoDaEntrada(*t, i);
    GravarLog(7, "%s %s  Examinando thread de ID %d\n", uf.c_str(), tipo.c_str(), rs.thread.Id());
    if (rs.thread.Ativa()) {
      GravarLog(7, "    está ativa\n");
      ++threads;
      continue;
    }
    const int id = rs.thread.Id();
    const int codigo = rs.thread.Fechar();
    GravarLog(6, "%s %s  Fechando a thread de transmissão de arquivo ID %d (retornou: %d)\n", uf.c_str(), tipo.c_str(),
              id, codigo);
    LerContadores("Thread fechada", kModoContadoresIntervalo, nullptr);
    rs.sessao.reset();
  }

  // No new send while parameters are pending: the running ones drain until a pass finds none and
  // switches.
  if (novos_pendentes_ != 0) {
    GravarLog(5, "  retorno VerPacotesParaTransmitir - 1: %d Threads: %d\n", 0, threads);
    return 0;
  }

  // Packages.
  for (int i = 0; i < t->NumInfoDocVorns && i < kMaxInfoDocVorns; ++i) {
    if (!SlotDeEnvio(*t, i)) continue;
    RegistroSlot& rs = slots_[static_cast<std::size_t>(i)];
    if (rs.thread.Ativa()) continue;
    const std::string uf = UFDaEntrada(*t, i);
    const std::string tipo = TipoDaEntrada(*t, i);
    std::int64_t primeiro = 0, bytes = 0;
    int quantidade = 0;
    // Runs before the tests that skip the slot, so the waiting count, size and oldest date are
    // current even where nothing can be sent. The prefix for SP and TEF-DIMP is "SP_TEF-DIMP_".
    ObterQtdeArquivosEncriptados(uf, tipo, uf + "_" + tipo + "_", primeiro, bytes, quantidade, i);
    EstatisticaEnvio& e = c.estatisticas[static_cast<std::size_t>(i)];
    e.pacotes_esperando.store(quantidade);
    e.tamanho_encriptados.store(bytes);
    // Zero means no package and is kept as zero instead of being converted as a date.
    e.data_lote_mais_antigo.store(primeiro == 0 ? 0 : DataHora2Numero(primeiro));
    if (quantidade == 0 || TempoEsperaUF(c, uf) == kEsperaSemTransmissao) continue;
    if (e.versao_servidor.load() == 0) {
      GravarLog(7, "%s %s => não tem versão do ZUV_SERVER => Não vai ver se tem arquivos para transmitir!\n",
                uf.c_str(), tipo.c_str());
      continue;
    }
    std::atomic<std::int32_t>* estado = EstadoConexaoEnvio(c, i);
    if (estado == nullptr || estado->load() != 1) continue;
    // A blocked package stays in the folder but never holds back the
    // packages behind it: it leaves this pass's list and the next one is taken.
    // So does one that waits for a passing fault, unless no other is there.
    std::string pacote, em_espera;
    std::int64_t tamanho = 0;
    bool achou = false;
    // A turn either settles on a package or takes it off the list; without the removal the same
    // one would come back forever. With A blocked, B waiting and C free, A is dropped, B is
    // remembered and C is sent. Without C, B is sent after all.
    while (!achou && ObterProximoArquivoEncriptadoSelecionado(uf, tipo, pacote, tamanho, i) == 1) {
      GravarLog(7, "  pacote: %s\n", pacote.c_str());
      const int bloqueado = VerSeArquivoEstahBloqueado(pacote);
      if (bloqueado == 1) {
        GravarLog(0, "E#C7469: Não vai transmitir %s porque já foi transmitido e deu algum problema!\n",
                  pacote.c_str());
      }
      // Only 0 lets the package go. A value other than 0 and 1 also skips it, but without the log
      // line.
      achou = bloqueado == 0;
      if (achou && PacoteEmEspera(pacote)) {
        // Keeps the first waiting package, so the order of the list decides the fallback.
        if (em_espera.empty()) em_espera = pacote;
        achou = false;
      }
      if (!achou) RemoverArquivoDaLista(uf, tipo, pacote, i);
    }
    if (!achou && !em_espera.empty()) {
      pacote = em_espera;
      achou = true;
    }
    if (!achou) continue;
    rs.sessao = PrepararSessao(t, kThreadTransmissao, i, uf);
    rs.sessao->pacote = pacote;
    rs.erros = 0;
    int erro = 0;
    if (!Iniciar(rs.thread, rotinas_.EnviarArquivoEncriptado, rs.sessao, i, erro)) {
      rs.sessao.reset();
      GravarLog(0, "E#C7442: Erro %d em _beginthreadex: %s\n", erro, std::generic_category().message(erro).c_str());
      // When the system cannot create a thread, the remaining slots are not tried in this pass.
      break;
    }
    ++threads;
    resultado = 0;
    GravarLog(6, "%s %s  Criando a thread de transmissão do pacote de %s com ID %d\n", uf.c_str(), tipo.c_str(),
              pacote.c_str(), rs.thread.Id());
  }
  GravarLog(5, "  retorno VerPacotesParaTransmitir - 2: %d Threads: %d\n", resultado, threads);
  return resultado;
}

// The loop only writes the accesses to the log. The effect comes from the two calls after it,
// which release the SSL sessions and remove the receipt work files.
void AgendadorEnvio::PararTransmissaoPacotes() {
  GravarLog(3, "PararTransmissaoPacotes()\n");
  if (auto t = TabelasEnvio(*contexto_)) {
    for (int a = 0; a < t->NumAcessosTotal && a < kMaxAcessos; ++a) {
      const auto& acesso = t->Acesso[static_cast<std::size_t>(a)];
      const int vorn = acesso.IndiceVorn;
      // Each index leads to the next table, so each is checked before use. An access without an
      // authority is skipped; one without a valid UF is logged with an empty name.
      if (vorn < 0 || vorn >= t->NumVORNs || vorn >= kMaxVORNs) continue;
      const int iuf = t->VORN[static_cast<std::size_t>(vorn)].IndiceUF;
      const std::string uf = iuf >= 0 && iuf < t->NumUFs && iuf < kMaxUFs ? t->DadoUF[static_cast<std::size_t>(iuf)].Sigla
                                                                            : std::string();
      GravarLog(3, "  cancelando a transmissão para o órgão[%2d] %s url %s\n", vorn, uf.c_str(),
                acesso.EndTransmissao.c_str());
    }
  }
  LiberarSessoesSSL();
  RemoverComprovantesDeTrabalho();
}

// Blocks until every thread has ended and closes them, discarding their codes. The sessions and
// flags of the records are not reset here.
void AgendadorEnvio::AguardarThreads() {
  for (auto& a : acessos_) {
    if (a.thread.Existe()) a.thread.Aguardar();
  }
  for (auto& s : slots_) {
    if (s.thread.Existe()) s.thread.Aguardar();
  }
}

// Waits by polling and closes nothing, so a later pass still finds the ended threads, logs their
// codes and clears their records.
void AgendadorEnvio::AguardarFimThreads() const {
  while (AlgumaThreadAtiva()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int AgendadorEnvio::ThreadsAtivas() const {
  int n = 0;
  for (const auto& a : acessos_) n += a.thread.Ativa() ? 1 : 0;
  for (const auto& s : slots_) n += s.thread.Ativa() ? 1 : 0;
  return n;
}

// ---- The service's scheduler ----

void DefinirAgendadorEnvio(std::shared_ptr<AgendadorEnvio> agendador) {
  std::lock_guard<std::mutex> t(g_trava_agendador);
  g_agendador = std::move(agendador);
}

// Returns a copy of the pointer, so the scheduler stays alive during the caller's use even if
// another replaces it.
std::shared_ptr<AgendadorEnvio> AgendadorEnvioAtual() {
  std::lock_guard<std::mutex> t(g_trava_agendador);
  return g_agendador;
}

int VerPacotesParaTransmitir() {
  auto a = AgendadorEnvioAtual();
  // With no scheduler set the answer is 1, the same as a pass that sent nothing.
  return a ? a->VerPacotesParaTransmitir() : 1;
}

void PararTransmissaoPacotes() {
  if (auto a = AgendadorEnvioAtual()) a->PararTransmissaoPacotes();
}
