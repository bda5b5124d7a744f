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
#include <zlib.h>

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
#include "support/cifra_des_cfb.h"
#include "support/documentos/empacotar_transferencia.h"
#include "testing/dimp_construtor.h"
#include "testing/instalacao/execucao_zuvsend.h"
#include "testing/instalacao/instalacao_zuvsend.h"
#include "testing/pasta_temporaria.h"
#include "testing/servidor_zuv_teste.h"
#include "transfer/conexao.h"
#include "configuracao/chaves_configuracao.h"
#include "testing/tef_teste.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;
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

struct Documento {
  std::string nome;  // unique, "c<kind><uf><nnn>.txt"
  std::string tipo, uf;
  std::string conteudo;
};

std::vector<Documento> Documentos(int onda) {
  std::vector<Documento> docs;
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

// ---- What the double received ----

// The transfer file's data, deciphered and inflated: the package as it was
// in the encrypted folder, whose zip names its files in clear. Empty when
// the bytes are no whole transfer file.
std::string DadosTransferencia(const std::string& arquivo) {
  const auto* p = reinterpret_cast<const unsigned char*>(arquivo.data());
  if (EhArquivoDocumento(p, arquivo.size()) != static_cast<int>(kTamCabecalhoDocumento)) return {};
  std::vector<unsigned char> bloco;
  if (LerBlocoCabecalhoDocumento(p, arquivo.size(), kTamCabecalhoDocumento, 70000, bloco) != Z_OK) return {};
  std::size_t pos = kTamCabecalhoDocumento;
  pos += 2 + (static_cast<std::size_t>(p[pos]) << 8 | p[pos + 1]);
  const std::string_view chave(reinterpret_cast<const char*>(bloco.data()), bloco.size());
  CifraDesCfb64 cifra(ChaveDesDeTexto(chave), zuv::constantes::VETOR_INICIAL_DOCUMENTO);
  std::string dados;
  while (pos + 2 <= arquivo.size()) {
    const std::size_t n = static_cast<std::size_t>(p[pos]) << 8 | p[pos + 1];
    if (pos + 2 + n > arquivo.size()) return {};
    std::vector<unsigned char> b(p + pos + 2, p + pos + 2 + n);
    cifra.Decifrar(b.data(), b.data(), n);
    std::vector<unsigned char> plano(kTamPedacoEntrada);
    uLongf tam = plano.size();
    if (uncompress(plano.data(), &tam, b.data(), n) != Z_OK) return {};
    dados.append(reinterpret_cast<const char*>(plano.data()), tam);
    pos += 2 + n;
  }
  return pos == arquivo.size() ? dados : std::string();
}

// One connection of the double, from its transcript.
struct Conexao {
  int numero = 0;
  std::string nome;       // the announced file
  bool fim_tx = false;    // the whole file came
  bool terminou = false;  // the double wrote its end
  bool pedacos = false;   // some piece came
  std::string protocolo;  // of the receipt it answered
};

std::map<int, Conexao> Conexoes(const std::string& transcricao) {
  std::map<int, Conexao> c;
  std::istringstream linhas(transcricao);
  std::string linha;
  while (std::getline(linhas, linha)) {
    const auto b = linha.find(' ');
    if (b == std::string::npos || linha.compare(0, 9, "VIOLACAO ") == 0) continue;
    const int n = std::atoi(linha.substr(0, b).c_str());
    if (n <= 0) continue;
    Conexao& x = c[n];
    x.numero = n;
    const std::string t = linha.substr(b + 1);
    if (t.rfind("C: TX_ARQ", 0) == 0) {
      std::istringstream w(t.substr(3));
      std::string cmd;
      w >> cmd >> x.nome;
    }
    if (t.rfind("C: FIM_TX", 0) == 0) x.fim_tx = true;
    if (t.rfind("   bytes ", 0) == 0) x.pedacos = true;
    if (t.rfind("fim: ", 0) == 0) x.terminou = true;
    if (t.rfind("recibo do protocolo ", 0) == 0) {
      std::istringstream w(t.substr(20));
      w >> x.protocolo;
    }
  }
  return c;
}

bool Especial(const std::string& nome) { return nome.rfind("IDENTIF.", 0) == 0 || nome.rfind("TESTECNX.", 0) == 0; }

// ---- The processes of the run ----

std::string Link(const std::string& caminho) {
  std::error_code e;
  return fs::read_symlink(caminho, e).string();
}

struct Processo {
  int pid;
  int pai;
  bool lote;
};

// Every process of the installation's programs (zuvsend and what it starts)
// and its parent.
std::vector<Processo> ProcessosDa(const InstalacaoZuvsend& inst) {
  std::vector<Processo> r;
  std::error_code e;
  for (const auto& d : fs::directory_iterator("/proc", e)) {
    const std::string nome = d.path().filename().string();
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string exe = Link(d.path().string() + "/exe");
    if (exe.rfind(inst.programa, 0) != 0) continue;
    const std::string stat = Ler(d.path() / "stat");
    const auto fecha = stat.rfind(')');
    if (fecha == std::string::npos) continue;
    std::istringstream w(stat.substr(fecha + 2));
    std::string estado;
    int pai = 0;
    w >> estado >> pai;
    if (estado == "Z") continue;
    const std::string linha = Ler(d.path() / "cmdline");
    r.push_back({std::atoi(nome.c_str()), pai, linha.find("-Lote") != std::string::npos});
  }
  return r;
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

    OpcoesInstalacao opcoes;
    opcoes.pasta_build = ZUV_PASTA_PROGRAMA;
    opcoes.tabela_municipios = std::string(ZUV_PASTA_FONTES) + "/testing/municipios-de-teste.csv";
    ConstrutorArquivoParametros& p = opcoes.parametros;
    p = ConstrutorArquivoParametros();
    p.Versao("1.0.0").UF("JW", "Estado de Teste").UF("SP", "Sao Paulo");
    DocumentoParametros tef;
    tef.processamento = "3";
    tef.posicao_crc = "82";
    // Each kind serves both states: the UF comes from the package header
    // (the packer writes it at 0-based 51), not from a fixed home state.
    tef.jw = "NAO";
    tef.posicao_uf = "52";
    p.Documento(tef);
    DocumentoParametros dimp = tef;
    dimp.classe = "W";
    dimp.tipo = "TEF-DIMP";
    dimp.reconhecimento = "|0000|";
    dimp.descricao = "DIMP";
    p.Documento(dimp);
    DocumentoParametros rcad = tef;
    rcad.classe = "X";
    rcad.tipo = "RCAD";
    rcad.reconhecimento = "RCAD";
    rcad.descricao = "Cadastro";
    p.Documento(rcad);
    p.Vorn(VornParametros{});
    VornParametros sp;
    sp.uf = "SP";
    sp.orgao = "Fazenda SP";
    sp.cnpj = "98765432000110";
    sp.todas_ufs = "nao";
    p.Vorn(sp);
    // JW through 127.0.0.1, SP through the same server named another way,
    // so each authority has an access (and a connection test) of its own.
    for (const char* tipo : {"TEF", "TEF-DIMP", "RCAD"}) {
      DocVornParametros dv;
      dv.tipo = tipo;
      dv.endereco = "127.0.0.1";
      dv.senha = "senha-de-teste";
      p.DocVorn(dv);
    }
    for (const char* tipo : {"TEF", "TEF-DIMP"}) {
      DocVornParametros dv;
      dv.uf = "SP";
      dv.tipo = tipo;
      dv.endereco = "127.1";  // 127.0.0.1 written short
      dv.senha = "senha-de-teste";
      p.DocVorn(dv);
    }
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
    o.texto_roteiro = std::string("fatia 1\n") +
                      "recibo protocolo=" + kProtocoloBase + " sequencial=sim\n"
                      "nome IDENTIF.\nresposta nome=IDENTIF.RET texto=\"VERSAO;1.0.0;0;1.0.0;1.0.0\"\n"
                      "nome TESTECNX.\nresposta nome=TESTECNX.TXT eco\n";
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
    for (Documento& d : Documentos(onda)) {
      DeixarDocumento(inst_, d.nome, d.conteudo);
      docs_.push_back(std::move(d));
    }
  }

  // Kills the running zuvsend (and, for Grupo, every process it started,
  // all at once) and waits for the run's end.
  void Matar(bool grupo) {
    std::vector<Processo> ps = ProcessosDa(inst_);
    std::set<int> alvo;
    for (const Processo& p : ps) {
      if (!p.lote && p.pai == getpid()) alvo.insert(p.pid);
    }
    if (grupo) {
      // Its descendants too: children of anything already chosen.
      for (bool mais = true; mais;) {
        mais = false;
        for (const Processo& p : ps) {
          if (alvo.count(p.pai) && !alvo.count(p.pid)) mais = alvo.insert(p.pid).second;
        }
      }
    }
    for (int pid : alvo) kill(pid, SIGKILL);
    EsperarPor(std::chrono::seconds(60), [&] { return execucao_->Terminou(); });
    // A child of the killed run must not go on working beside the next.
    const bool sozinhos = EsperarPor(std::chrono::seconds(10), [&] { return ProcessosDa(inst_).empty(); });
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
        for (const Processo& x : ProcessosDa(inst_)) {
          if (x.lote) return true;
        }
        return false;
      default: break;
    }
    const std::string t = Ler(transcricao_);
    for (const auto& [n, c] : Conexoes(t.substr(std::min(t0.size(), t.size())))) {
      if (c.terminou || c.nome.empty()) continue;
      if (p == Ponto::TesteConexao && c.nome.rfind("TESTECNX.", 0) == 0) return true;
      if (p == Ponto::MeioEnvio && !Especial(c.nome) && c.pedacos && !c.fim_tx) return true;
      if (p == Ponto::FimTxRecibo && !Especial(c.nome) && c.fim_tx) return true;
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
  std::vector<Documento> docs_;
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
  const std::map<int, Conexao> conexoes = Conexoes(Ler(transcricao_));
  std::set<std::string> recibos;
  for (const auto& n : NomesNaPasta(inst_.comprovantes)) {
    if (n.ends_with(".RCB")) recibos.insert(n);
  }
  auto recibo_guardado = [&](const std::string& protocolo) {
    for (const auto& r : recibos) {
      if (!protocolo.empty() && r.find(protocolo) != std::string::npos) return true;
    }
    return false;
  };
  // Per document and package kind (its own, or the RCAD summary's): how
  // often the server got it whole, and how often its receipt was kept.
  struct Recebimentos {
    int inteiros = 0, com_recibo = 0;
  };
  std::map<std::string, Recebimentos> principal, rcad;
  int indecifraveis = 0;
  for (const auto& [n, c] : conexoes) {
    if (!c.fim_tx || Especial(c.nome)) continue;
    const std::string dados = DadosTransferencia(Ler(pasta_.Caminho() + "/servidor/recebido-" + std::to_string(n) + ".bin"));
    if (dados.empty()) {
      ++indecifraveis;
      continue;
    }
    const bool eh_rcad = c.nome.find("_RCAD_") != std::string::npos;
    for (const Documento& d : docs_) {
      const std::string base = d.nome.substr(0, d.nome.size() - 4);
      const bool contem = eh_rcad ? dados.find(base + ".rcad.txt") != std::string::npos
                                  : dados.find(d.nome) != std::string::npos;
      if (!contem) continue;
      Recebimentos& x = (eh_rcad ? rcad : principal)[d.nome];
      ++x.inteiros;
      if (recibo_guardado(c.protocolo)) ++x.com_recibo;
    }
  }
  EXPECT_EQ(indecifraveis, 0) << "arquivos recebidos que não se leem";

  int enviados = 0, rejeitados = 0, esperando = 0, reenvios = 0;
  for (const Documento& d : docs_) {
    SCOPED_TRACE(d.nome);
    const std::string base = d.nome.substr(0, d.nome.size() - 4);
    int lugares = 0;
    std::error_code e;
    // Waiting: in the root, or in its kind and UF folder.
    for (const auto& x : fs::recursive_directory_iterator(inst_.transmitir, e)) {
      if (x.path().filename() == d.nome) {
        ++lugares;
        ++esperando;
      }
    }
    const fs::path rejeitado = fs::path(inst_.rejeitados) / d.tipo / d.uf / d.nome;
    if (fs::exists(rejeitado)) {
      ++lugares;
      ++rejeitados;
      // With the report that says why: the rejection report, or the
      // validator's own for a file that failed validation.
      const fs::path pasta = fs::path(inst_.rejeitados) / d.tipo / d.uf;
      EXPECT_TRUE(fs::exists(pasta / (base + ".erro.xml")) || fs::exists(pasta / (base + ".validacao.xml")));
    }
    const Recebimentos p = principal[d.nome];
    if (p.com_recibo > 0) {
      ++lugares;
      ++enviados;
    }
    EXPECT_EQ(lugares, 1) << "o documento deve estar em exatamente um lugar";
    // Sent again only where the earlier copy's receipt never arrived.
    EXPECT_LE(p.com_recibo, 1) << "recebido com recibo mais de uma vez";
    reenvios += p.inteiros - p.com_recibo;
    if (d.tipo == "TEF-DIMP" && p.com_recibo > 0) {
      const Recebimentos q = rcad[d.nome];
      EXPECT_EQ(q.com_recibo, 1) << "o pacote RCAD do documento";
      reenvios += q.inteiros - q.com_recibo;
    }
  }

  // Nothing half-written anywhere in the installation.
  std::set<std::string> restos;
  int recibos_nao_guardados = 0;
  std::error_code e;
  for (const auto& x : fs::recursive_directory_iterator(inst_.base, e)) {
    const std::string n = x.path().filename().string();
    if (!x.is_regular_file()) continue;
    for (const char* fim : {".temp", ".NOVO", ".parcial", "SAIDA.ENV", ".ass", "_comprovante.dat", ".p7b"}) {
      if (n.ends_with(fim)) restos.insert(x.path().string());
    }
    // The temporary folder holds only work files (receipt texts, transfer
    // files, receipt work files): none may outlive the runs.
    // The session files of the synchronisation and the connection test are
    // rewritten on each exchange: not work of a document.
    const bool sessao = n == "IDENTIF.TXT" || n == "TESTECNX.TXT";
    // A receipt received whole but not yet stored when the kill fell: the
    // only trace of that first acceptance, kept where it arrived. Counted
    // with the resends it caused, not a half-written file.
    if (n.ends_with(".RCB") && x.path().parent_path() == fs::path(inst_.temporaria)) {
      ++recibos_nao_guardados;
      continue;
    }
    if (!sessao && (x.path().string().rfind(inst_.temporaria + "/", 0) == 0 ||
                    x.path().string().rfind(inst_.base + "/Temp/", 0) == 0)) {
      restos.insert(x.path().string());
    }
    // In the encrypted folder only whole packages.
    if (x.path().string().rfind(inst_.encriptados + "/", 0) == 0 && !n.ends_with(".zip")) {
      restos.insert(x.path().string());
    }
    // Work files beside documents still waiting.
    if (x.path().string().rfind(inst_.transmitir, 0) == 0 &&
        (n.ends_with(".validacao.xml") || n.ends_with(".rcad.txt"))) {
      restos.insert(x.path().string());
    }
  }
  EXPECT_TRUE(restos.empty()) << ::testing::PrintToString(restos);

  std::cout << "colapso: " << docs_.size() << " documentos: " << enviados << " enviados, " << rejeitados
            << " rejeitados, " << esperando << " esperando; " << reenvios
            << " reenvio(s) depois de um kill entre FIM_TX e o recibo (" << recibos_nao_guardados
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
    for (const auto& x : fs::recursive_directory_iterator(inst_.base, e)) std::cout << x.path().string() << "\n";
  }
}

}  // namespace
