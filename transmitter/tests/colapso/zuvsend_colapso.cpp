// The crash harness: the built zuvsend on a whole installation, with the
// server double as the authorities' server, killed with SIGKILL again and
// again at chosen moments of every phase of a document's road (intake,
// validation, signing, packing, the connection test, mid-send, between
// FIM_TX and the receipt) and also together with its children, then started
// again. After a last undisturbed run the folders, the history and the
// double's records must show:
//   - every document in exactly one place: waiting, rejected with its
//     ".erro.xml", or sent with its ".RCB";
//   - nothing half-written (".temp", ".NOVO", ".parcial", transfer and
//     receipt work files);
//   - each document received by the server at most once, except where the
//     kill fell between FIM_TX and the receipt (the client has no receipt
//     then, and sends the package again): those are counted and reported.
//
// The seed is printed; ZUV_COLAPSO_SEMENTE=<seed> replays a run's choices.
// ZUV_COLAPSO_RODADAS sets the number of kills (default 16).
//
// Runs in a network namespace of its own: the double listens on the
// client's default port.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "constantes_servidor.h"
#include "platform/relogio.h"
#include "testing/dimp_construtor.h"
#include "testing/instalacao/execucao_zuvsend.h"
#include "testing/instalacao/instalacao_zuvsend.h"
#include "testing/pasta_temporaria.h"
#include "testing/servidor_zuv_teste.h"
#include "transfer/conexao.h"
#include "configuracao/chaves_configuracao.h"
#include "testing/tef_teste.h"
#include "transmitter/tests/comum/conferencia_estrada.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;
namespace ce = conferencia_estrada;
using Relogio = std::chrono::steady_clock;

namespace {

constexpr int kPorta = kPortaZuvServerPadrao;
constexpr int kRodadasPadrao = 16;
constexpr int kDocumentosPorGrupo = 3;  // per (kind, UF) group and wave
constexpr int kOndas = 2;               // documents are dropped in waves
// Bounds only; none decides a result.
constexpr auto kPrazoPonto = std::chrono::seconds(15);
constexpr auto kPrazoFinal = std::chrono::seconds(150);
constexpr auto kPassoVigia = std::chrono::milliseconds(5);
constexpr char kProtocoloBase[] = "2026000000000";

std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

int Contar(const std::string& texto, const std::string& parte) {
  int n = 0;
  for (auto i = texto.find(parte); i != std::string::npos; i = texto.find(parte, i + 1)) ++n;
  return n;
}

// ---- The documents ----

std::vector<ce::Documento> Documentos(int onda) {
  std::vector<ce::Documento> docs;
  const std::int64_t agora = Agora().segundos;
  for (int i = 0; i < kDocumentosPorGrupo; ++i) {
    const int n = onda * kDocumentosPorGrupo + i;
    char numero[8];
    std::snprintf(numero, sizeof numero, "%03d", n);
    for (const char* uf : {"JW", "SP"}) {
      docs.push_back({std::string("ct") + uf + numero + ".txt", "TEF", uf,
                      tef_teste::Arquivo({tef_teste::Registro65(uf)})});
      ConstrutorDIMP dimp = ConstrutorDIMP::Zerado(agora);
      dimp.DefinirCampo("0000", 1, 4, uf);
      dimp.DefinirCampo("0000", 1, 5, "12345678000195");
      dimp.DefinirCampo("0000", 1, 6, std::string("Instituicao Colapso ") + uf + numero);  // unique content
      docs.push_back({std::string("cd") + uf + numero + ".txt", "TEF-DIMP", uf, dimp.Texto()});
    }
  }
  return docs;
}

// ---- The harness ----

enum class Ponto { Entrada, Validacao, Assinatura, Empacotamento, TesteConexao, MeioEnvio, FimTxRecibo, Grupo };

const char* NomePonto(Ponto p) {
  switch (p) {
    case Ponto::Entrada: return "entrada";
    case Ponto::Validacao: return "validação";
    case Ponto::Assinatura: return "assinatura";
    case Ponto::Empacotamento: return "empacotamento";
    case Ponto::TesteConexao: return "teste de conexão";
    case Ponto::MeioEnvio: return "meio do envio";
    case Ponto::FimTxRecibo: return "entre FIM_TX e o recibo";
    case Ponto::Grupo: return "zuvsend e filhos juntos";
  }
  return "?";
}

class ZuvsendColapso : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* semente = std::getenv("ZUV_COLAPSO_SEMENTE");
    semente_ = semente != nullptr && *semente != '\0' ? std::strtoull(semente, nullptr, 10) : std::random_device{}();
    const char* rodadas = std::getenv("ZUV_COLAPSO_RODADAS");
    if (rodadas != nullptr && std::atoi(rodadas) > 0) rodadas_ = std::atoi(rodadas);
    std::cout << "colapso: semente " << semente_ << " (ZUV_COLAPSO_SEMENTE=" << semente_
              << " repete esta execução), " << rodadas_ << " rodadas" << std::endl;
    rng_.seed(semente_);

    const OpcoesInstalacao opcoes = ce::OpcoesDuasAutoridades();
    ASSERT_EQ(MontarInstalacaoZuvsend(pasta_.Caminho() + "/inst", opcoes, inst_), "");
    DefinirChaveInstalacao(inst_, ch::kTempoEsperaGeral, "1");
    execucao_ = std::make_unique<ExecucaoZuvsend>(inst_, 1);
    ASSERT_EQ(execucao_->Registrar(), "");

    OpcoesServidorZuv o;
    o.pasta = pasta_.Caminho() + "/servidor";
    fs::create_directories(o.pasta);
    o.uf = "JW,SP";
    // Every answer in one-byte writes: the moments between FIM_TX and the
    // stored receipt, and inside a send, last long enough to be hit.
    o.texto_roteiro = "fatia 1\n" + ce::RoteiroDuplo(kProtocoloBase);
    o.conexoes = 1200;
    o.tempo_max = 3600;
    o.extras = {"--porta", std::to_string(kPorta)};
    std::string erro;
    ASSERT_TRUE(servidor_.Iniciar(o, erro)) << erro;
    transcricao_ = o.pasta + "/transcricao.txt";
  }

  void TearDown() override {
    if (execucao_) execucao_->Parar();
    servidor_.Parar();
  }

  void Soltar(int onda) {
    for (ce::Documento& d : Documentos(onda)) {
      DeixarDocumento(inst_, d.nome, d.conteudo);
      docs_.push_back(std::move(d));
    }
  }

  // Kills the running zuvsend (and, for Grupo, every process it started,
  // all at once) and waits for the run's end.
  void Matar(bool grupo) {
    std::vector<ce::Processo> ps = ce::ProcessosDa(inst_);
    std::set<int> alvo;
    for (const ce::Processo& p : ps) {
      if (!p.lote && p.pai == getpid()) alvo.insert(p.pid);
    }
    if (grupo) {
      // Its descendants too: children of anything already chosen.
      for (bool mais = true; mais;) {
        mais = false;
        for (const ce::Processo& p : ps) {
          if (alvo.count(p.pai) && !alvo.count(p.pid)) mais = alvo.insert(p.pid).second;
        }
      }
    }
    for (int pid : alvo) kill(pid, SIGKILL);
    EsperarPor(std::chrono::seconds(60), [&] { return execucao_->Terminou(); });
    // A child of the killed run must not go on working beside the next.
    const bool sozinhos = EsperarPor(std::chrono::seconds(10), [&] { return ce::ProcessosDa(inst_).empty(); });
    EXPECT_TRUE(sozinhos) << "processos do zuvsend morto continuam";
  }

  // True once the moment of the point has come in this round.
  bool Chegou(Ponto p, const std::string& h0, const std::string& t0) {
    const std::string todo = execucao_->Historico();
    const std::string h = todo.substr(std::min(h0.size(), todo.size()));
    auto novos = [&](const char* l) { return Contar(h, l); };
    switch (p) {
      case Ponto::Entrada:
        // The dispatcher runs and dropped documents still wait in the root.
        if (novos("USANDO PARAMETROS") == 0) return false;
        for (const auto& n : NomesNaPasta(inst_.transmitir)) {
          if (n.ends_with(".txt")) return true;
        }
        return false;
      case Ponto::Validacao: return novos("]: INICIEI VALIDAR ") > novos("]: VALIDEI ");
      case Ponto::Assinatura: return novos("]: VALIDEI ") > novos("]: CRIEI ASSINATURA ");
      case Ponto::Empacotamento: return novos("]: CRIEI ASSINATURA ") > novos("]: CRIEI ENCRIPTADO ");
      case Ponto::Grupo:
        for (const ce::Processo& x : ce::ProcessosDa(inst_)) {
          if (x.lote) return true;
        }
        return false;
      default: break;
    }
    const std::string t = Ler(transcricao_);
    for (const auto& [n, c] : ce::Conexoes(t.substr(std::min(t0.size(), t.size())))) {
      if (c.terminou || c.nome.empty()) continue;
      if (p == Ponto::TesteConexao && c.nome.rfind("TESTECNX.", 0) == 0) return true;
      if (p == Ponto::MeioEnvio && !ce::Especial(c.nome) && c.pedacos && !c.fim_tx) return true;
      if (p == Ponto::FimTxRecibo && !ce::Especial(c.nome) && c.fim_tx) return true;
    }
    return false;
  }

  // No document waiting or in flight any more.
  bool Assentado() {
    std::error_code e;
    for (const auto& d : fs::recursive_directory_iterator(inst_.transmitir, e)) {
      if (d.is_regular_file()) return false;
    }
    return NomesNaPasta(inst_.encriptados).empty();
  }

  PastaTemporaria pasta_{"zuv_colapso"};
  InstalacaoZuvsend inst_;
  std::unique_ptr<ExecucaoZuvsend> execucao_;
  ServidorZuvTeste servidor_;
  std::string transcricao_;
  std::vector<ce::Documento> docs_;
  unsigned long long semente_ = 0;
  int rodadas_ = kRodadasPadrao;
  std::mt19937_64 rng_;
};

TEST_F(ZuvsendColapso, NenhumDocumentoSePerdeNemEhEnviadoDuasVezes) {
  std::vector<Ponto> pontos = {Ponto::Validacao, Ponto::Assinatura, Ponto::Empacotamento,
                               Ponto::TesteConexao, Ponto::MeioEnvio, Ponto::FimTxRecibo, Ponto::Grupo};
  std::map<Ponto, int> alcancados, perdidos;
  // Every point in turn, in a shuffled order; each wave of documents is
  // dropped before a round that kills the intake.
  const int intervalo_ondas = std::max(1, rodadas_ / kOndas);
  std::vector<Ponto> outros;
  while (static_cast<int>(outros.size()) < rodadas_) {
    std::shuffle(pontos.begin(), pontos.end(), rng_);
    outros.insert(outros.end(), pontos.begin(), pontos.end());
  }
  std::vector<Ponto> ordem;
  for (int r = 0, k = 0; r < rodadas_; ++r) {
    const bool onda = r % intervalo_ondas == 0 && r / intervalo_ondas < kOndas;
    ordem.push_back(onda ? Ponto::Entrada : outros[static_cast<std::size_t>(k++)]);
  }
  for (int r = 0; r < rodadas_; ++r) {
    const Ponto ponto = ordem[static_cast<std::size_t>(r)];
    if (ponto == Ponto::Entrada) Soltar(r / intervalo_ondas);
    const std::string h0 = execucao_->Historico();
    const std::string t0 = Ler(transcricao_);
    execucao_->Iniciar();
    bool chegou = false;
    for (const auto limite = Relogio::now() + kPrazoPonto; !chegou && !execucao_->Terminou() && Relogio::now() < limite;) {
      chegou = Chegou(ponto, h0, t0);
      if (!chegou) std::this_thread::sleep_for(kPassoVigia);
    }
    // Somewhere inside the moment, not always at its first sign.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(rng_)));
    ++(chegou ? alcancados : perdidos)[ponto];
    std::cout << "colapso: rodada " << r + 1 << ": kill -9 em " << NomePonto(ponto)
              << (chegou ? "" : " (não alcançado no prazo: morto assim mesmo)") << std::endl;
    ASSERT_FALSE(execucao_->Terminou()) << "zuvsend terminou sozinho\n" << execucao_->TodosOsLogs();
    Matar(ponto == Ponto::Grupo);
  }

  // The last run, undisturbed, until everything has settled.
  execucao_->Iniciar();
  const bool assentou = EsperarAte(Relogio::now() + kPrazoFinal, [&] { return execucao_->Terminou() || Assentado(); });
  // Until the send threads' last receipts are stored and history written.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const ResultadoProcesso& fim = execucao_->Parar();
  EXPECT_TRUE(assentou) << "documentos ainda esperando ao fim";
  EXPECT_EQ(fim.status, 0) << fim.erros;

  // ---- The invariant ----
  const std::string historico = execucao_->Historico();
  const ce::Balanco balanco = ce::Conferir(inst_, docs_, pasta_.Caminho() + "/servidor");
  EXPECT_TRUE(balanco.violacoes.empty()) << ::testing::PrintToString(balanco.violacoes);

  std::cout << "colapso: " << docs_.size() << " documentos: " << balanco.enviados << " enviados, "
            << balanco.rejeitados << " rejeitados, " << balanco.esperando << " esperando; " << balanco.reenvios
            << " reenvio(s) depois de um kill entre FIM_TX e o recibo (" << balanco.recibos_nao_guardados
            << " recibo(s) recebido(s) e não guardado(s) na pasta temporária)" << std::endl;
  std::cout << "colapso: pontos de kill alcançados:";
  for (const auto& [p, n] : alcancados) std::cout << " " << NomePonto(p) << " x" << n << ";";
  std::cout << std::endl;
  if (!perdidos.empty()) {
    std::cout << "colapso: não alcançados no prazo:";
    for (const auto& [p, n] : perdidos) std::cout << " " << NomePonto(p) << " x" << n << ";";
    std::cout << std::endl;
  }
  if (HasFailure()) {
    std::cout << historico << execucao_->TodosOsLogs() << "==== arquivos da instalação\n";
    std::error_code e;
    for (const auto& x : fs::recursive_directory_iterator(inst_.base, e)) std::cout << x.path().string() << "\n";
  }
}

}  // namespace
