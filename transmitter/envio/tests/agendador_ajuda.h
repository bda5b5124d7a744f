// What the scheduler's tests share: tables of two authorities (JW on access
// 0, KX on access 1, one "TEF" entry each), the settings' folders, the fake
// clock, and thread procedures that record their calls.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/tests/captura_log_ajuda.h"
#include "testing/pasta_temporaria.h"
#include "testing/relogio_falso.h"
#include "transfer/transporte.h"
#include "transmitter/envio/agendador.h"
#include "transmitter/envio/bloqueados.h"

namespace agendador {

// Steps the scheduler through fake time, one second per pass, and records which thread procedure
// ran, when and for which state. SetUp publishes settings and tables, then builds the scheduler
// with lambdas that report to Registrar; PassosAte repeats Passo and advances relogio_, and
// Segundos filters the record for the test's expectations. Those lambdas share state with the
// test's own thread, so the record, the hold and the authority settings are accessed under trava_.
inline constexpr std::int64_t kInicio = 1700000000;

inline std::shared_ptr<TabelasParametros> TabelasDuasAutoridades() {
  auto t = std::make_shared<TabelasParametros>();
  t->Versao = 1;
  t->Release = 2;
  t->Complemento = 3;
  t->NumDocumentos = 1;
  t->Doc[0].TipoDocumento = "TEF";
  t->Doc[0].ClasseDocumento = 'T';
  t->Doc[0].TipoProcessamento = 3;
  t->NumUFs = 2;
  t->DadoUF[0] = {"JW", "Estado de Teste"};
  t->DadoUF[1] = {"KX", "Outro Estado"};
  t->NumVORNs = 2;
  t->NumInfoDocVorns = 2;
  t->NumAcessosTotal = 2;
  for (int i = 0; i < 2; ++i) {
    auto k = static_cast<std::size_t>(i);
    // One index serves a state throughout: KX is DadoUF[1], and VORN[1].IndiceDocVorn[0] = 1 leads
    // to InfoDocVorn[1], whose IndiceAcesso is 1. The links back from InfoDocVorn and Acesso must
    // agree with this. Both InfoDocVorn entries point to the single Doc[0].
    t->VORN[k].IndiceUF = i;
    t->VORN[k].NumTiposDocumentos = 1;
    t->VORN[k].IndiceDocVorn[0] = i;
    t->InfoDocVorn[k].IndiceDocumento = 0;
    t->InfoDocVorn[k].IndiceVorn = i;
    t->InfoDocVorn[k].IndiceAcesso = i;
    t->Acesso[k].EndTransmissao = "127.0.0.1";
    t->Acesso[k].IndiceVorn = i;
  }
  return t;
}

// One run of a thread procedure, recorded as it starts, so a send that is still held already
// counts.
struct Chamada {
  int tipo;              // kThreadTeste, kThreadSincronismo, kThreadTransmissao
  std::int64_t segundo;  // since kInicio
  std::string uf;
  std::string pacote;
};

class AgendadorTest : public ::testing::Test {
 public:
  void SetUp() override {
    ReiniciarArquivosBloqueados();
    encriptados_ = pasta_.Caminho() + "/encriptados";
    std::filesystem::create_directories(encriptados_);
    auto cfg = std::make_shared<ConfiguracaoTEF>();
    cfg->diretorio_encriptados = encriptados_;
    cfg->diretorio_temporario = pasta_.Caminho();
    cfg->arquivo_historico = pasta_.Caminho() + "/historico.txt";
    cfg->nome_computador = "vm";
    PublicarConfiguracaoTEF(cfg);
    tabelas_ = TabelasDuasAutoridades();
    contexto_ = std::make_shared<ContextoEnvio>();
    contexto_->bloco = std::make_shared<BlocoTrabalho>();
    // Current and new tables start as the same object, so no switch is pending until a test
    // publishes different ones.
    contexto_->bloco->tabelas_atuais.Publicar(tabelas_);
    contexto_->bloco->tabelas_novas.Publicar(tabelas_);
    // Hands out a shared pointer taken under the lock; a caller keeps its settings even if
    // DefinirEspera replaces them meanwhile.
    contexto_->Autoridades = [this] {
      std::lock_guard<std::mutex> t(trava_);
      return autoridades_;
    };
    DefinirEspera("JW", 0);
    DefinirEspera("KX", 0);
    RotinasEnvio r;
    r.AtrasoPrimeiroTeste = [] { return 0; };
    r.TransmiteTeste = [this](ContextoEnvio& c, SessaoTransmissao& s, int) {
      Registrar(kThreadTeste, s);
      const bool ok = teste_passa_.load();
      AtualizarEstatisticaTransmissao(c, s.indice_doc_vorn, ok ? 5 : 99999999, ok ? 1 : 0, ok ? 20000 : 0, 10203,
                                      0);
      return ok ? 1 : 0;
    };
    r.SincronizarParametros = [this](ContextoEnvio& c, SessaoTransmissao& s, int) {
      Registrar(kThreadSincronismo, s);
      // novas_ is null unless a test sets it, and then the synchronisation leaves the published
      // tables alone.
      if (novas_) c.bloco->tabelas_novas.Publicar(novas_);
      return 0;
    };
    r.EnviarArquivoEncriptado = [this](ContextoEnvio&, SessaoTransmissao& s, int) {
      Registrar(kThreadTransmissao, s);
      std::unique_lock<std::mutex> t(trava_);
      if (segurar_envio_) {
        ++segurados_;
        // The wait gives up trava_ while it blocks, so other procedures can still record calls and
        // Liberar can clear the flag. segurados_ changes only with the lock held and counts the
        // sends blocked here.
        liberar_.wait(t, [this] { return !segurar_envio_; });
        --segurados_;
      }
      return 0;
    };
    agendador_ = std::make_unique<AgendadorEnvio>(contexto_, r);
  }
  void TearDown() override {
    // A held send would never end, so it is released before the wait for the threads. The
    // scheduler goes next, and only then are the shared tables, settings and blocked list reset
    // for the next test.
    Liberar();
    agendador_->AguardarThreads();
    agendador_.reset();
    TabelasTransferencia().Publicar(nullptr);
    PublicarConfiguracaoTEF(std::make_shared<ConfiguracaoTEF>());
    ReiniciarArquivosBloqueados();
  }

  void DefinirEspera(const std::string& uf, int espera) {
    std::lock_guard<std::mutex> t(trava_);
    // Copies the settings and swaps the pointer instead of editing in place, which keeps earlier
    // snapshots unchanged and preserves the other states' waiting times.
    auto novo = std::make_shared<ConfiguracoesAutoridades>(autoridades_ ? *autoridades_ : ConfiguracoesAutoridades{});
    novo->por_uf[uf].tempo_espera = espera;
    autoridades_ = novo;
  }
  void Registrar(int tipo, const SessaoTransmissao& s) {
    std::lock_guard<std::mutex> t(trava_);
    chamadas_.push_back({tipo, (relogio_.Milissegundos() / 1000), s.uf, s.pacote});
  }
  std::vector<std::int64_t> Segundos(int tipo, const std::string& uf = "JW") {
    std::lock_guard<std::mutex> t(trava_);
    std::vector<std::int64_t> v;
    for (const auto& c : chamadas_) {
      if (c.tipo == tipo && c.uf == uf) v.push_back(c.segundo);
    }
    return v;
  }
  void Liberar() {
    {
      std::lock_guard<std::mutex> t(trava_);
      segurar_envio_ = false;
    }
    liberar_.notify_all();
  }
  // One pass: the call, then until the threads it started have ended.
  int Passo() {
    const int r = agendador_->VerPacotesParaTransmitir();
    AguardarThreadsLivres();
    return r;
  }
  // Until every thread started has ended or waits in the hold.
  void AguardarThreadsLivres() {
    // Polls in real time while the fake clock stands still. With one send held and a test just
    // finished, ThreadsAtivas() and segurados are both 1 and the loop ends; comparing with 0 would
    // hang on every held send.
    for (;;) {
      int segurados = 0;
      {
        std::lock_guard<std::mutex> t(trava_);
        segurados = segurados_;
      }
      if (agendador_->ThreadsAtivas() == segurados) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Passes once a second up to the second ate (since kInicio).
  void PassosAte(std::int64_t ate) {
    // Continues from the clock's present second and leaves it one past ate: after PassosAte(59)
    // the clock shows 60, and the next Passo runs at 60.
    while (relogio_.Milissegundos() / 1000 <= ate) {
      Passo();
      relogio_.Avancar(1000);
    }
  }
  // The history lines written so far, in file order.
  std::vector<std::string> LinhasHistorico() const {
    std::vector<std::string> linhas;
    for (const auto& e : std::filesystem::directory_iterator(pasta_.Caminho())) {
      // A prefix match, so every file whose name begins with "historico" is read. The directory
      // order is unspecified; only lines from the same file keep their relative order.
      if (e.path().filename().string().rfind("historico", 0) != 0) continue;
      std::ifstream arquivo(e.path());
      for (std::string linha; std::getline(arquivo, linha);) linhas.push_back(linha);
    }
    return linhas;
  }
  std::string Pacote(const std::string& nome) {
    const std::string caminho = encriptados_ + "/" + nome;
    EXPECT_TRUE(EscreverArquivoTeste(caminho, "pacote"));
    return caminho;
  }

  RelogioFalso relogio_{kInicio};
  CapturaLog log_{7};
  PastaTemporaria pasta_{"zuvagendador"};
  std::string encriptados_;
  std::shared_ptr<TabelasParametros> tabelas_;
  std::shared_ptr<TabelasParametros> novas_;
  std::shared_ptr<ContextoEnvio> contexto_;
  std::unique_ptr<AgendadorEnvio> agendador_;
  // Atomic because a test may flip it without trava_ while a connection test thread reads it.
  std::atomic<bool> teste_passa_{true};
  std::mutex trava_;
  std::condition_variable liberar_;
  bool segurar_envio_ = false;
  int segurados_ = 0;
  std::shared_ptr<const ConfiguracoesAutoridades> autoridades_;
  std::vector<Chamada> chamadas_;
};

}  // namespace agendador
