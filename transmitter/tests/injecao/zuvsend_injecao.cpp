// The fault-injection harness: the built zuvsend on a whole installation,
// with the server double as both authorities' server, run on the road of a
// TEF document for JW and of a TEF-DIMP (with its RCAD package) for SP,
// under injetor_escritas, which stops every process of the run at each
// file-changing system call beneath the installation.
//
// One undisturbed run first records the road's calls, each as a site (the
// process, the call, its path with digits written "#") and its occurrence.
// Then, each on a fresh copy of the prepared installation with the two
// documents dropped into the root of the to-transmit folder:
//   - "matar": the process making the call (zuvsend or its batch child) is
//     killed with SIGKILL before the call is made;
//   - "ENOSPC", "EIO": that one call fails with the error, every later one
//     runs;
// then the run is stopped and zuvsend runs again undisturbed until nothing
// waits. After each point the folders, the history and the double's
// records must show (transmitter/tests/comum/conferencia_estrada.h): every
// document in exactly one place, received with a stored receipt at most
// once, nothing half-written, and, the documents being good and the fault a
// passing one, both documents sent with their receipts.
//
// A call site is a site with the state, the kind and the document set
// aside (the same call of the same code). Every call site is killed once;
// the rest of the budget, ZUV_INJECAO_PONTOS points in all (default 220),
// goes to a sample of the call sites failed with ENOSPC and EIO and then of
// their other calls, with the printed seed (ZUV_INJECAO_SEMENTE repeats it).
// One point alone: ZUV_INJECAO_SITIO=<site> ZUV_INJECAO_OCORRENCIA=<n>
// ZUV_INJECAO_ACAO=<action>.
// ZUV_INJECAO_TRABALHADORES installations run points side by side (default
// two per core the process may use, at most 8).
//
// Runs in a network namespace of its own: the double listens on the
// client's default port.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configuracao/chaves_configuracao.h"
#include "platform/relogio.h"
#include "testing/dimp_construtor.h"
#include "testing/instalacao/execucao_zuvsend.h"
#include "testing/instalacao/instalacao_zuvsend.h"
#include "testing/pasta_temporaria.h"
#include "testing/servidor_zuv_teste.h"
#include "testing/tef_teste.h"
#include "transfer/conexao.h"
#include "transmitter/tests/comum/conferencia_estrada.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;
namespace ce = conferencia_estrada;
using Relogio = std::chrono::steady_clock;

namespace {

constexpr int kPontosPadrao = 220;
// Workers per core the process may use: a point spends most of its time
// waiting on the service's one-second passes, not on a core.
constexpr int kTrabalhadoresPorNucleo = 2;
constexpr int kMaxTrabalhadores = 8;
// Below the double's own bound of 1200 connections.
constexpr int kConexoesPorDuplo = 900;
// Bounds only; none decides a result.
constexpr auto kPrazoRodada = std::chrono::seconds(60);
// After a fault in a process zuvsend started, how long the run goes on
// before it is stopped and started again.
constexpr auto kDepoisDaFalha = std::chrono::milliseconds(1500);
// After a fault in zuvsend itself, how long the run may take to get over it
// before it is stopped and started again (the road takes about 4 s).
constexpr auto kRecuperacaoNaRodada = std::chrono::seconds(12);
// Seven digits, as an authority's receipts carry: the client stamps the
// sent TEF documents with it, and that rewrite is on the road too.
constexpr char kProtocoloBase[] = "2000000";

// A /proc file of a process that ends between the open and the read fails
// the read (ESRCH), which the stream throws whatever its mask: it reads as
// empty, as the file of a process already gone does.
std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  try {
    return {std::istreambuf_iterator<char>(f), {}};
  } catch (const std::exception&) {
    return {};
  }
}

int TrabalhadoresPadrao() {
  cpu_set_t nucleos;
  CPU_ZERO(&nucleos);
  const int n = sched_getaffinity(0, sizeof nucleos, &nucleos) == 0 ? CPU_COUNT(&nucleos) : 1;
  return std::clamp(n * kTrabalhadoresPorNucleo, 2, kMaxTrabalhadores);
}

std::string Ambiente(const char* nome) {
  const char* v = std::getenv(nome);
  return v != nullptr ? v : "";
}

// ---- The points ----

struct Ponto {
  std::string sitio;
  int ocorrencia = 0;
  std::string acao;  // "matar", "ENOSPC" or "EIO"; empty for the counting run
};

std::string Descrever(const Ponto& p) {
  return p.acao + " em '" + p.sitio + "' #" + std::to_string(p.ocorrencia);
}

// The calls a run recorded, in order: (site, occurrence).
std::vector<std::pair<std::string, int>> Chamadas(const std::string& registro) {
  std::vector<std::pair<std::string, int>> r;
  std::istringstream linhas(registro);
  std::string linha;
  while (std::getline(linhas, linha)) {
    const auto a = linha.find('\t');
    const auto b = linha.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos || linha.compare(0, a, "ATINGIDO") == 0) continue;
    r.emplace_back(linha.substr(a + 1, b - a - 1), std::atoi(linha.c_str()));
  }
  return r;
}

// The call site a site stands for: the same call of the same code for
// another state, kind or document ("<UF>", "<tipo>", "<doc>").
std::string SitioDeCodigo(std::string s) {
  auto trocar = [&](const std::string& de, const std::string& para) {
    for (std::size_t i = 0; (i = s.find(de, i)) != std::string::npos; i += para.size()) s.replace(i, de.size(), para);
  };
  trocar("TEF-DIMP", "<tipo>");
  trocar("RCAD", "<tipo>");
  trocar("TEF", "<tipo>");
  trocar("JW", "<UF>");
  trocar("SP", "<UF>");
  trocar("/j#.", "/<doc>.");
  trocar("/s#.", "/<doc>.");
  return s;
}

// Every call site killed once (at its first call); then, up to the budget,
// a sample of every call site failed with ENOSPC and with EIO; then the
// other calls, taken from each call site in turn (the log's thousands of
// writes no more often than a rename), each with an action in turn.
std::vector<Ponto> EscolherPontos(const std::vector<std::pair<std::string, int>>& chamadas, int orcamento,
                                  std::mt19937_64& rng, int& amostrados, int& fora) {
  std::vector<Ponto> pontos, falhas;
  std::map<std::string, std::vector<Ponto>> outras;  // by call site
  for (const auto& [s, k] : chamadas) {
    std::vector<Ponto>& mesmo = outras[SitioDeCodigo(s)];
    if (pontos.size() < outras.size()) {
      pontos.push_back({s, k, "matar"});
      falhas.push_back({s, k, "ENOSPC"});
      falhas.push_back({s, k, "EIO"});
    } else {
      mesmo.push_back({s, k, ""});
    }
  }
  std::shuffle(falhas.begin(), falhas.end(), rng);
  for (auto& [c, v] : outras) std::shuffle(v.begin(), v.end(), rng);
  const char* acoes[] = {"matar", "ENOSPC", "EIO"};
  for (std::size_t volta = 0, n = 0, mais = 1; mais != 0; ++volta) {
    mais = 0;
    for (auto& [c, v] : outras) {
      if (volta >= v.size()) continue;
      ++mais;
      v[volta].acao = acoes[n++ % 3];
      falhas.push_back(v[volta]);
    }
  }
  // A budget below the sites (a quick run by hand) kills a sample of them.
  if (orcamento < static_cast<int>(pontos.size())) {
    std::shuffle(pontos.begin(), pontos.end(), rng);
    pontos.resize(static_cast<std::size_t>(orcamento));
  }
  const std::size_t cabem = orcamento > static_cast<int>(pontos.size()) ? orcamento - pontos.size() : 0;
  amostrados = static_cast<int>(std::min(cabem, falhas.size()));
  fora = static_cast<int>(falhas.size()) - amostrados;
  pontos.insert(pontos.end(), falhas.begin(), falhas.begin() + amostrados);
  return pontos;
}

// ---- One installation and its runs ----

// A run of zuvsend in the background, under the injector or plain.
// Whether the process has a handler of its own for SIGTERM.
bool PegaSigterm(int pid) {
  const std::string status = Ler("/proc/" + std::to_string(pid) + "/status");
  const auto i = status.find("\nSigCgt:");
  if (i == std::string::npos) return false;
  const unsigned long long mascara = std::strtoull(status.c_str() + i + 8, nullptr, 16);
  return (mascara >> (SIGTERM - 1) & 1) != 0;
}

// Stopped with SIGTERM to zuvsend itself (under the injector, too), which
// wakes its loop at once, and the stop file as well.
class Rodada {
 public:
  explicit Rodada(const InstalacaoZuvsend& inst) : inst_(inst) {}
  ~Rodada() { Parar(); }
  void Iniciar(PedidoProcesso pedido) {
    parada_ = inst_.programa + ".parar_zuvsend";
    fs::remove(parada_);
    terminou_.store(false);
    thread_ = std::thread([this, pedido = std::move(pedido)] {
      resultado_ = ExecutarProcesso(pedido);
      terminou_.store(true);
    });
  }
  bool Terminou() const { return terminou_.load(); }
  const ResultadoProcesso& Parar() {
    if (thread_.joinable()) {
      if (!terminou_.load()) std::ofstream(parada_) << "teste\n";
      // SIGTERM only once zuvsend catches it: before its handler is in,
      // it would end the run as a kill does.
      while (!terminou_.load()) {
        for (const ce::Processo& p : ce::ProcessosDa(inst_)) {
          if (!p.lote && PegaSigterm(p.pid)) kill(p.pid, SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      thread_.join();
    }
    return resultado_;
  }

 private:
  const InstalacaoZuvsend& inst_;
  std::string parada_;
  std::thread thread_;
  std::atomic<bool> terminou_{true};
  ResultadoProcesso resultado_;
};

struct ResultadoPonto {
  bool atingido = false;
  // Where the point's time went, in milliseconds: the copy, the run with
  // the fault, the undisturbed run, the check.
  std::array<long long, 4> tempos{};
  bool reiniciou = false;  // zuvsend was started again after the run with the point
  std::vector<std::string> violacoes;
  std::string relato;  // for a failing point: history and logs
};

class Trabalhador {
 public:
  // Worker i's double listens on 127.0.<i+1>.1, the client's default
  // port; SP reaches it as 127.0.<(i+1)*256+1>, the same address written short.
  Trabalhador(const std::string& pasta, int i)
      : pasta_(pasta),
        endereco_("127.0." + std::to_string(i + 1) + ".1"),
        endereco_curto_("127.0." + std::to_string((i + 1) * 256 + 1)) {}

  std::string Preparar() {
    fs::create_directories(pasta_);
    const std::string falha = IniciarDuplo();
    if (!falha.empty()) return falha;
    OpcoesInstalacao opcoes = ce::OpcoesDuasAutoridades(endereco_, endereco_curto_);
    // The service's own default: the road's calls without thousands of log lines.
    opcoes.nivel_log = "0";
    const std::string erro = MontarInstalacaoZuvsend(pasta_ + "/inst", opcoes, inst_);
    if (!erro.empty()) return erro;
    // A waiting time of 0 only watches the stop flag: 1 packs at every pass.
    DefinirChaveInstalacao(inst_, ch::kTempoEsperaGeral, "1");
    execucao_ = std::make_unique<ExecucaoZuvsend>(inst_, 1);
    const std::string r = execucao_->Registrar();
    if (!r.empty()) return r;
    Copiar(inst_.base, pasta_ + "/modelo");
    return "";
  }

  const InstalacaoZuvsend& Instalacao() const { return inst_; }

  // The whole road for the point's documents with the point injected (or
  // only recorded), then the check. After a fault in zuvsend itself the
  // service goes on: it must get over it by itself, and once nothing waits
  // the run is stopped and checked. Any other point, a run that does not get
  // there within its bound, and a check that finds something are followed
  // by zuvsend again, undisturbed, until nothing waits, and the check that
  // then decides.
  ResultadoPonto Executar(const Ponto& ponto, int numero, std::string* registro = nullptr) {
    ResultadoPonto r;
    // The double takes a bounded number of connections: a new one, in a
    // folder of its own, well before it is reached.
    if (ce::UltimaConexao(duplo_) > kConexoesPorDuplo) {
      servidor_.Parar();
      const std::string falha = IniciarDuplo();
      if (!falha.empty()) {
        r.violacoes.push_back("o servidor de teste não voltou: " + falha);
        return r;
      }
    }
    auto marco = Relogio::now();
    auto fase = [&](int i) {
      const auto agora = Relogio::now();
      r.tempos[static_cast<std::size_t>(i)] +=
          std::chrono::duration_cast<std::chrono::milliseconds>(agora - marco).count();
      marco = agora;
    };
    fs::remove_all(inst_.base);
    Copiar(pasta_ + "/modelo", inst_.base);
    fase(0);
    const std::vector<ce::Documento> docs = Documentos(numero);
    const int desde = ce::UltimaConexao(duplo_);
    for (const ce::Documento& d : docs) DeixarDocumento(inst_, d.nome, d.conteudo);

    const std::string arquivo_registro = pasta_ + "/registro.txt";
    fs::remove(arquivo_registro);
    PedidoProcesso pedido = execucao_->Pedido();
    // Both runs work in a folder of their own, which must stay empty.
    const std::string pasta_trabalho = pasta_ + "/trabalho";
    fs::remove_all(pasta_trabalho);
    fs::create_directories(pasta_trabalho);
    std::vector<std::string> args = {"--base", inst_.base, "--registro", arquivo_registro, "--pasta", pasta_trabalho};
    if (!ponto.acao.empty()) {
      args.insert(args.end(), {"--sitio", ponto.sitio, "--ocorrencia", std::to_string(ponto.ocorrencia), "--acao",
                               ponto.acao});
    }
    args.push_back("--");
    args.push_back(pedido.programa);
    args.insert(args.end(), pedido.argumentos.begin(), pedido.argumentos.end());
    pedido.programa = ZUV_INJETOR;
    pedido.argumentos = std::move(args);
    pedido.limite = kPrazoRodada + std::chrono::seconds(10);
    // After a fault in the service itself (the site names the calling
    // process first) the run goes on until nothing waits. After a kill it is
    // stopped at once, and after a fault in a process it started shortly
    // after the fault: the service tries such documents again only on its
    // next packing pass, ten seconds on, and a new start does it at once.
    const bool no_servico = ponto.sitio.rfind("zuvsend ", 0) == 0;
    const bool matar = ponto.acao == "matar";
    const bool seguir = !matar && no_servico;
    Rodada injetada(inst_);
    injetada.Iniciar(pedido);
    const auto limite = Relogio::now() + kPrazoRodada;
    Relogio::time_point atingido_em{};
    // The record read on from where the last look stopped (a line may come
    // in two looks: the overlap finds it whole).
    std::streamoff lido = 0;
    auto atingiu = [&] {
      std::ifstream f(arquivo_registro, std::ios::binary);
      f.seekg(std::max<std::streamoff>(0, lido - 16));
      const std::string novo{std::istreambuf_iterator<char>(f), {}};
      lido = std::max<std::streamoff>(0, lido - 16) + static_cast<std::streamoff>(novo.size());
      return novo.find("ATINGIDO\t") != std::string::npos;
    };
    bool assentou = EsperarAte(limite, [&] {
      if (injetada.Terminou()) return true;
      if (!ponto.acao.empty() && !r.atingido && atingiu()) {
        r.atingido = true;
        atingido_em = Relogio::now();
      }
      if (r.atingido && matar) return true;
      if (r.atingido && Relogio::now() - atingido_em > (seguir ? kRecuperacaoNaRodada : kDepoisDaFalha)) return true;
      return Assentado();
    }) && Assentado();
    // Until the send threads' last receipts are stored and history written.
    if (assentou) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ResultadoProcesso fim_injetada = injetada.Parar();
    if (registro != nullptr) *registro = Ler(arquivo_registro);
    if (!ponto.acao.empty() && !r.atingido) r.atingido = Ler(arquivo_registro).find("ATINGIDO\t") != std::string::npos;
    fase(1);
    if (assentou && (seguir || !r.atingido)) {
      // Stopped in order once it got over the point: it ends as it began.
      if (fim_injetada.status != 0) r.violacoes.push_back("a rodada terminou com " + std::to_string(fim_injetada.status));
      Conferir(docs, desde, pasta_trabalho, r);
      fase(3);
      if (r.violacoes.empty()) return r;
      r.violacoes.clear();
      r.relato.clear();
    }

    // zuvsend again, undisturbed, until nothing waits.
    r.reiniciou = true;
    Rodada livre(inst_);
    PedidoProcesso sem_falhas = execucao_->Pedido();
    sem_falhas.argumentos.insert(sem_falhas.argumentos.begin(), {"--pasta", pasta_trabalho, "--", sem_falhas.programa});
    sem_falhas.programa = ZUV_INJETOR;
    livre.Iniciar(sem_falhas);
    assentou = EsperarAte(Relogio::now() + kPrazoRodada, [&] { return livre.Terminou() || Assentado(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ResultadoProcesso& fim = livre.Parar();
    fase(2);
    if (!assentou) r.violacoes.push_back("documentos ainda esperando ao fim");
    if (fim.status != 0) r.violacoes.push_back("a rodada sem falhas terminou com " + std::to_string(fim.status));
    Conferir(docs, desde, pasta_trabalho, r);
    fase(3);
    return r;
  }

  // The check of the installation after a run: the road's end, both
  // documents sent, nothing written in the working folder, no package given
  // as transmitted twice in the history.
  void Conferir(const std::vector<ce::Documento>& docs, int desde, const std::string& pasta_trabalho,
                ResultadoPonto& r) {
    ce::Balanco b = ce::Conferir(inst_, docs, duplo_, desde);
    r.violacoes.insert(r.violacoes.end(), b.violacoes.begin(), b.violacoes.end());
    // The documents are good and the fault passed: both reach their receipts.
    if (b.enviados != static_cast<int>(docs.size())) {
      r.violacoes.push_back(std::to_string(b.enviados) + " de " + std::to_string(docs.size()) +
                            " documentos enviados (" + std::to_string(b.rejeitados) + " rejeitados, " +
                            std::to_string(b.esperando) + " esperando)");
    }
    // Nothing written beside the installation, through a broken path.
    for (const auto& n : NomesNaPasta(pasta_trabalho)) {
      std::string visivel;
      for (unsigned char c : n) {
        char x[8];
        std::snprintf(x, sizeof x, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
        visivel += x;
      }
      r.violacoes.push_back("escrito fora da instalação, na pasta de trabalho: \"" + visivel + "\": " +
                            Ler(fs::path(pasta_trabalho) / n).substr(0, 200));
    }
    // The history names each package sent once.
    std::map<std::string, int> transmitidos;
    std::istringstream h(execucao_->Historico());
    for (std::string l; std::getline(h, l);) {
      const auto i = l.find("TRANSMITI ");
      if (i == std::string::npos) continue;
      std::istringstream w(l.substr(i + 10));
      std::string pacote;
      w >> pacote;
      if (++transmitidos[pacote] == 2) r.violacoes.push_back("o histórico dá " + pacote + " por transmitido duas vezes");
    }
    if (!r.violacoes.empty()) {
      r.relato = execucao_->Historico() + execucao_->TodosOsLogs() + "==== arquivos\n";
      std::error_code e;
      for (const auto& x : fs::recursive_directory_iterator(inst_.base, e)) {
        if (x.path().string().rfind(inst_.programa, 0) != 0) r.relato += x.path().string() + "\n";
      }
    }
  }

 private:
  // The documents of point n: names unique over the whole run, of one width
  // (no name inside another), the DIMP's content unique too.
  static std::vector<ce::Documento> Documentos(int n) {
    char numero[16];
    std::snprintf(numero, sizeof numero, "%04d", n);
    ConstrutorDIMP dimp = ConstrutorDIMP::Zerado(Agora().segundos);
    dimp.DefinirCampo("0000", 1, 4, "SP");
    dimp.DefinirCampo("0000", 1, 5, "12345678000195");
    dimp.DefinirCampo("0000", 1, 6, std::string("Instituicao Injecao ") + numero);
    return {{std::string("j") + numero + ".txt", "TEF", "JW", tef_teste::Arquivo({tef_teste::Registro65("JW")})},
            {std::string("s") + numero + ".txt", "TEF-DIMP", "SP", dimp.Texto()}};
  }

  // No document waiting or in flight any more.
  bool Assentado() const {
    std::error_code e;
    for (const auto& d : fs::recursive_directory_iterator(inst_.transmitir, e)) {
      if (d.is_regular_file()) return false;
    }
    return NomesNaPasta(inst_.encriptados).empty();
  }

  // A copy of the tree; the programs and libraries (large, never written by
  // a run) as hard links, so a fresh copy per point is cheap.
  static void Copiar(const std::string& de, const std::string& para) {
    fs::create_directories(para);
    for (auto i = fs::recursive_directory_iterator(de); i != fs::recursive_directory_iterator(); ++i) {
      const fs::path destino = fs::path(para) / fs::relative(i->path(), de);
      if (i->is_symlink()) {
        fs::copy_symlink(i->path(), destino);
      } else if (i->is_directory()) {
        fs::create_directories(destino);
      } else if (i->file_size() > 256 * 1024) {
        fs::create_hard_link(i->path(), destino);
      } else {
        fs::copy_file(i->path(), destino);
      }
    }
  }

  std::string IniciarDuplo() {
    duplo_ = pasta_ + "/servidor-" + std::to_string(++geracao_);
    fs::create_directories(duplo_);
    OpcoesServidorZuv o;
    o.pasta = duplo_;
    o.uf = "JW,SP";
    o.texto_roteiro = ce::RoteiroDuplo(kProtocoloBase);
    o.conexoes = kConexoesPorDuplo + 200;
    o.tempo_max = 3600;
    o.extras = {"--porta", std::to_string(kPortaZuvServerPadrao), "--endereco", endereco_};
    std::string erro;
    return servidor_.Iniciar(o, erro) ? "" : erro;
  }

  std::string pasta_, endereco_, endereco_curto_, duplo_;
  int geracao_ = 0;
  ServidorZuvTeste servidor_;
  InstalacaoZuvsend inst_;
  std::unique_ptr<ExecucaoZuvsend> execucao_;
};

TEST(ZuvsendInjecao, CadaChamadaQueMudaArquivosMortaOuFalhadaNaoPerdeNemRepeteDocumento) {
  PastaTemporaria pasta("zuv_injecao");
  const std::string semente_texto = Ambiente("ZUV_INJECAO_SEMENTE");
  const unsigned long long semente =
      semente_texto.empty() ? std::random_device{}() : std::strtoull(semente_texto.c_str(), nullptr, 10);
  std::mt19937_64 rng(semente);
  const int orcamento = std::atoi(Ambiente("ZUV_INJECAO_PONTOS").c_str()) > 0
                            ? std::atoi(Ambiente("ZUV_INJECAO_PONTOS").c_str()) : kPontosPadrao;
  const int n_trabalhadores = std::atoi(Ambiente("ZUV_INJECAO_TRABALHADORES").c_str()) > 0
                                  ? std::atoi(Ambiente("ZUV_INJECAO_TRABALHADORES").c_str()) : TrabalhadoresPadrao();

  std::vector<std::unique_ptr<Trabalhador>> trabalhadores;
  for (int i = 0; i < n_trabalhadores; ++i) {
    trabalhadores.push_back(std::make_unique<Trabalhador>(pasta.Caminho() + "/t" + std::to_string(i), i));
  }
  {
    std::vector<std::thread> ts;
    std::vector<std::string> erros(trabalhadores.size());
    for (std::size_t i = 0; i < trabalhadores.size(); ++i) {
      ts.emplace_back([&, i] { erros[i] = trabalhadores[i]->Preparar(); });
    }
    for (auto& t : ts) t.join();
    for (const auto& e : erros) ASSERT_EQ(e, "");
  }

  // The road once, undisturbed and recorded.
  std::string registro;
  const ResultadoPonto contagem = trabalhadores[0]->Executar(Ponto{}, 0, &registro);
  ASSERT_TRUE(contagem.violacoes.empty()) << ::testing::PrintToString(contagem.violacoes) << contagem.relato;
  const auto chamadas = Chamadas(registro);
  std::set<std::string> sitios, codigos;
  for (const auto& c : chamadas) {
    sitios.insert(c.first);
    codigos.insert(SitioDeCodigo(c.first));
  }

  std::vector<Ponto> pontos;
  int amostrados = 0, fora = 0;
  if (!Ambiente("ZUV_INJECAO_SITIO").empty()) {
    pontos.push_back({Ambiente("ZUV_INJECAO_SITIO"), std::max(1, std::atoi(Ambiente("ZUV_INJECAO_OCORRENCIA").c_str())),
                      Ambiente("ZUV_INJECAO_ACAO").empty() ? "matar" : Ambiente("ZUV_INJECAO_ACAO")});
  } else {
    pontos = EscolherPontos(chamadas, orcamento, rng, amostrados, fora);
  }
  std::cout << "injecao: semente " << semente << " (ZUV_INJECAO_SEMENTE=" << semente << " repete a amostra); "
            << chamadas.size() << " chamadas que mudam arquivos na estrada, em " << sitios.size() << " sítios, "
            << codigos.size() << " sítios de código; " << pontos.size()
            << " pontos: cada sítio de código morto uma vez, e por amostra " << amostrados
            << " das suas falhas ENOSPC e EIO e das outras chamadas (" << fora << " fora da amostra)" << std::endl;
  for (const auto& c : codigos) std::cout << "injecao: sítio de código " << c << std::endl;
  std::atomic<std::size_t> proximo{0};
  std::mutex m;
  int injetados = 0, nao_atingidos = 0, violacoes = 0, reinicios = 0;
  std::vector<std::string> falhas;
  std::array<long long, 4> tempos{};
  auto trabalhar = [&](Trabalhador& t) {
    for (std::size_t i; (i = proximo++) < pontos.size();) {
      const ResultadoPonto r = t.Executar(pontos[i], static_cast<int>(i) + 1);
      std::lock_guard<std::mutex> g(m);
      for (std::size_t k = 0; k < tempos.size(); ++k) tempos[k] += r.tempos[k];
      if (r.reiniciou) ++reinicios;
      std::cout << "injecao: ponto " << i + 1 << "/" << pontos.size() << ": " << Descrever(pontos[i])
                << (r.atingido ? "" : " (não atingido)") << (r.reiniciou ? " (zuvsend de novo)" : "") << " em "
                << r.tempos[0] + r.tempos[1] + r.tempos[2] + r.tempos[3] << " ms"
                << (r.violacoes.empty() ? "" : ": VIOLAÇÃO") << std::endl;
      if (r.atingido) ++injetados;
      else ++nao_atingidos;
      if (r.violacoes.empty()) continue;
      ++violacoes;
      std::ostringstream f;
      f << Descrever(pontos[i]) << " (ZUV_INJECAO_SITIO='" << pontos[i].sitio << "' ZUV_INJECAO_OCORRENCIA="
        << pontos[i].ocorrencia << " ZUV_INJECAO_ACAO=" << pontos[i].acao << "):\n";
      for (const auto& v : r.violacoes) f << "  " << v << "\n";
      if (falhas.size() < 5) f << r.relato;
      falhas.push_back(f.str());
    }
  };
  {
    std::vector<std::thread> ts;
    for (auto& t : trabalhadores) ts.emplace_back([&, p = t.get()] { trabalhar(*p); });
    for (auto& t : ts) t.join();
  }
  for (const auto& f : falhas) std::cout << "injecao: violação: " << f;
  if (!pontos.empty()) {
    const auto n = static_cast<long long>(pontos.size());
    std::cout << "injecao: tempo médio por ponto (ms): cópia " << tempos[0] / n << ", rodada com a falha "
              << tempos[1] / n << ", rodada livre " << tempos[2] / n << ", conferência " << tempos[3] / n
              << "; zuvsend iniciado de novo em " << reinicios << " ponto(s)" << std::endl;
  }
  std::cout << "injecao: " << nao_atingidos << " ponto(s) não atingido(s) na sua rodada" << std::endl;
  std::cout << "injection points: " << injetados << ", violations: " << violacoes << std::endl;
  EXPECT_EQ(violacoes, 0);
  if (Ambiente("ZUV_INJECAO_SITIO").empty()) {
    EXPECT_GE(injetados, 200);
  }
}

}  // namespace
