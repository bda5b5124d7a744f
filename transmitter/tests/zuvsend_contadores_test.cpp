// The counters file of the built zuvsend shows what the service did, read as
// the local web pages read it (an XML parser): a run on an installation of
// its own, with the server double on loopback as the JW authority's server.
// The figures are checked against what a user can see elsewhere: the
// history line of the send, the log's error lines, the folders.
//
// The double listens on 127.0.0.1:8017 (the client's default port), so the
// test runs in a network namespace of its own (testing/em_rede_propria.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testing/instalacao/execucao_zuvsend.h"
#include "testing/instalacao/instalacao_zuvsend.h"
#include "testing/leitor_contadores.h"
#include "testing/pasta_temporaria.h"
#include "testing/servidor_zuv_teste.h"
#include "transfer/conexao.h"
#include "configuracao/chaves_configuracao.h"
#include "testing/tef_teste.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;

namespace {

constexpr int kPortaZuvServer = kPortaZuvServerPadrao;
constexpr auto kPrazo = std::chrono::seconds(100);  // bounds the waits; never decides a result
constexpr char kInstancia[] = "TEF:JW";

// DDMMYYhhmmss in local time, as seconds since 1970 (-1 when not a date).
std::int64_t SegundosDaData(const std::string& texto) {
  if (texto.empty() || texto.size() > 12) return -1;
  const long long n = std::stoll(texto);
  std::tm t{};
  t.tm_sec = static_cast<int>(n % 100);
  t.tm_min = static_cast<int>(n / 100 % 100);
  t.tm_hour = static_cast<int>(n / 10000 % 100);
  t.tm_year = static_cast<int>(n / 1000000 % 100) + 100;
  t.tm_mon = static_cast<int>(n / 100000000 % 100) - 1;
  t.tm_mday = static_cast<int>(n / 10000000000LL);
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t));
}

std::int64_t Agora() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The documents in a folder (their reports ".erro.xml" beside them left out).
int Documentos(const std::string& pasta) {
  int n = 0;
  for (const auto& nome : NomesNaPasta(pasta)) n += nome.ends_with(".txt") ? 1 : 0;
  return n;
}

int Ocorrencias(const std::string& texto, const std::string& trecho) {
  int n = 0;
  for (auto p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + trecho.size())) ++n;
  return n;
}

class ZuvsendContadores : public ::testing::Test {
 protected:
  void Instalar(int intervalo_teste) {
    OpcoesInstalacao opcoes;
    opcoes.pasta_build = ZUV_PASTA_PROGRAMA;
    opcoes.tabela_municipios = std::string(ZUV_PASTA_FONTES) + "/testing/municipios-de-teste.csv";
    opcoes.parametros = ParametrosTEFDaCasa();
    ASSERT_EQ(MontarInstalacaoZuvsend(pasta_.Caminho() + "/inst", opcoes, inst_), "");
    DefinirChaveInstalacao(inst_, ch::kTempoEsperaGeral, "1");
    execucao_ = std::make_unique<ExecucaoZuvsend>(inst_, intervalo_teste);
    ASSERT_EQ(execucao_->Registrar(), "");
  }

  // Starts a double with the script for n connections.
  void IniciarServidor(ServidorZuvTeste& servidor, const std::string& nome, const std::string& roteiro, int n) {
    OpcoesServidorZuv o;
    o.pasta = pasta_.Caminho() + "/" + nome;
    fs::create_directories(o.pasta);
    o.texto_roteiro = roteiro;
    o.conexoes = n;
    o.tempo_max = 150;
    o.extras = {"--porta", std::to_string(kPortaZuvServer)};
    std::string erro;
    ASSERT_TRUE(servidor.Iniciar(o, erro)) << erro;
  }

  ContadoresLidos Contadores() const {
    return LerContadoresXml(LerArquivoTeste((fs::path(inst_.historico).parent_path() / "ZUVSEND-contadores.xml").string()));
  }
  // The values of one counter row of the instance, as Latin-1 names.
  static std::vector<std::string> Valores(ContadoresLidos& r, const std::string& linha) {
    return r.instancias[kInstancia][TextoUtf8(linha)];
  }
  static std::string Valor(ContadoresLidos& r, const std::string& linha) {
    auto v = Valores(r, linha);
    return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " valores>";
  }
  // Waits until the file written last shows the row at valor or more.
  bool EsperarFigura(std::chrono::steady_clock::time_point limite, const std::string& linha, long long valor) {
    return EsperarAte(limite, [&] {
      if (execucao_->Terminou()) return true;
      ContadoresLidos r = Contadores();
      auto v = Valores(r, linha);
      return r.lido && v.size() == 1 && std::stoll(v[0]) >= valor;
    });
  }
  // A date row inside the run.
  void ConferirDataNaExecucao(ContadoresLidos& r, const std::string& linha) const {
    const std::int64_t s = SegundosDaData(Valor(r, linha));
    EXPECT_GE(s, inicio_ - 1) << linha << ": " << Valor(r, linha);
    EXPECT_LE(s, fim_ + 1) << linha << ": " << Valor(r, linha);
  }

  PastaTemporaria pasta_{"zuv_contadores"};
  InstalacaoZuvsend inst_;
  std::unique_ptr<ExecucaoZuvsend> execucao_;
  std::int64_t inicio_ = 0, fim_ = 0;
};

// With no server the synchronisation and the connection tests are refused;
// then the double takes a connection test and the send. A second dropped
// document has a wrong record count and is rejected by the batch child.
TEST_F(ZuvsendContadores, EnvioRecusasERejeicaoAparecemComSeusValores) {
  Instalar(4);
  const std::string bom = tef_teste::Arquivo({tef_teste::Registro65("JW")});
  const std::string ruim = tef_teste::Cabecalho() + tef_teste::Registro("11") + tef_teste::Registro65("JW") +
                           tef_teste::Fechamento(5);
  DeixarDocumento(inst_, "documento.txt", bom);
  DeixarDocumento(inst_, "contagem_errada.txt", ruim);
  const fs::path rejeitados = fs::path(inst_.rejeitados) / "TEF" / "JW";

  ExecucaoZuvsend& z = *execucao_;
  inicio_ = Agora();
  z.Iniciar();
  const auto limite = std::chrono::steady_clock::now() + kPrazo;
  // Packed, rejected and refused before the server is there.
  const bool pronto = EsperarFigura(limite, "Conexões recusadas", 1) &&
                      EsperarAte(limite, [&] { return z.Terminou() || AlgumNaPasta(inst_.encriptados, "JW_TEF_", ".zip"); });
  ServidorZuvTeste servidor;
  if (pronto) {
    IniciarServidor(servidor, "servidor",
                    "conexao\n"
                    "resposta nome=TESTECNX.TXT eco\n"
                    "conexao\n"
                    "recibo protocolo=1234567 classe=T\n",
                    2);
  }
  // The dispatcher surveys the receipts and the rejected folder every 10 s.
  const bool enviado = pronto && EsperarFigura(limite, "Arquivos transmitidos", 1) &&
                       EsperarFigura(limite, "Comprovantes", 1) && EsperarAte(limite, [&] {
                         ContadoresLidos r = Contadores();
                         return z.Terminou() ||
                                (AlgumNaPasta(rejeitados.string(), "contagem_errada", ".txt") &&
                                 Valor(r, "Arquivos rejeitados") == std::to_string(Documentos(rejeitados.string())));
                       });
  const bool parou_sozinho = z.Terminou();
  const ResultadoProcesso& resultado = z.Parar();
  fim_ = Agora();
  servidor.Parar();

  const std::string h = z.Historico();
  const std::string log = z.Log();
  ASSERT_FALSE(parou_sozinho) << h << z.TodosOsLogs();
  ASSERT_TRUE(pronto) << h << z.TodosOsLogs();
  ASSERT_TRUE(enviado) << h << servidor.Transcricao() << LerArquivoTeste(
      (fs::path(inst_.historico).parent_path() / "ZUVSEND-contadores.xml").string());
  EXPECT_EQ(resultado.status, 0) << resultado.erros;

  // The file of the stop.
  ContadoresLidos r = Contadores();
  ASSERT_TRUE(r.lido) << r.erro;
  EXPECT_EQ(r.topo["infos/estado"], "1");
  EXPECT_EQ(r.nomes_instancias, std::vector<std::string>{kInstancia});
  EXPECT_EQ(r.contadores_primeira, 56);
  EXPECT_EQ(r.infos[TextoUtf8("Número deste Processo")], std::vector<std::string>{std::to_string(resultado.pid)});
  EXPECT_EQ(r.infos[TextoUtf8("Versão do arquivo de parâmetros no ZUVSEND")], std::vector<std::string>{"10000"});

  // The send, as its history line tells it: "em s,mmm segundos com n bytes".
  std::smatch m;
  ASSERT_TRUE(std::regex_search(h, m, std::regex("TRANSMITI JW_TEF_[^ ]* Classe T Protocolo 1234567 Chave [^ ]* em "
                                                 "([0-9]+),([0-9]{3}) segundos com ([0-9]+) bytes")))
      << h;
  const std::string bytes = m[3].str();
  EXPECT_EQ(Valor(r, "Arquivos transmitidos"), "1");
  EXPECT_EQ(Valor(r, "Arquivos encriptados transmitidos"), "1");
  EXPECT_EQ(Valor(r, "Tamanho dos arquivos transmitidos"), bytes);
  EXPECT_EQ(Valor(r, "Tamanho do arquivo transmitido"), bytes);
  EXPECT_EQ(Valor(r, "Tempo da última transmissão"), std::to_string(std::stoi(m[1].str()) * 1000 + std::stoi(m[2].str())));
  EXPECT_EQ(Valor(r, "Protocolo recepção"), "1234567");
  ConferirDataNaExecucao(r, "Data da última transmissão");
  // The connection test that let the send through, before it.
  EXPECT_EQ(Valor(r, "Versão do ZUV_SERVER"), "20000");
  EXPECT_EQ(Valor(r, "Versão do arquivo de parâmetros no ZUV_SERVER"), "10000");
  ConferirDataNaExecucao(r, "Data do último teste OK");
  ConferirDataNaExecucao(r, "Data do estado Pode TX");
  EXPECT_LE(SegundosDaData(Valor(r, "Data do último teste OK")),
            SegundosDaData(Valor(r, "Data da última transmissão")));
  // Nothing waits any more; the receipt is there.
  EXPECT_EQ(Valor(r, "Arquivos encriptados"), "0");
  EXPECT_EQ(Valor(r, "Arquivos para transmitir"), "0");
  EXPECT_EQ(Valor(r, "Comprovantes"), "1");
  EXPECT_EQ(Valor(r, "Em transmissão"), "0");
  EXPECT_EQ(Valor(r, "Nome do arquivo em transmissão"), "'vazio'");

  // Every refusal the log reports is counted, and only those.
  // The stop writes the file before it cancels the server accesses, so a
  // connection test refused while the service stops (the double has served
  // its connections) is in the log but not in the file: one at most.
  const int recusas = Ocorrencias(log, "E#C2806[JW:TEF]: Falhou conexão com 127.0.0.1.");
  EXPECT_GE(recusas, 1) << log;
  const std::string contadas = Valor(r, "Conexões recusadas");
  EXPECT_TRUE(contadas == std::to_string(recusas) || contadas == std::to_string(recusas - 1))
      << contadas << " contadas, " << recusas << " no log";
  ConferirDataNaExecucao(r, "Data da última conexão recusada");
  ConferirDataNaExecucao(r, "Data do último teste Inativo");
  EXPECT_EQ(Valor(r, "Conexões com fim de tempo"), "0");

  // The rejected document, as the folder holds it.
  EXPECT_EQ(Valor(r, "Arquivos rejeitados"), "1");
  EXPECT_EQ(Documentos(rejeitados.string()), 1);
  EXPECT_TRUE(AlgumNaPasta(rejeitados.string(), "contagem_errada", ".txt"))
      << ::testing::PrintToString(NomesNaPasta(rejeitados.string()));

  // The access's address and the list of its addresses.
  EXPECT_EQ(Valor(r, "URL de transmissão"), "127.0.0.1");
  EXPECT_EQ(Valores(r, "IP de transmissão"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(r.extras[kInstancia]["NumIPs"], "1");
  EXPECT_EQ(r.extras[kInstancia]["ip-atual"], "0");
  EXPECT_EQ(r.extras[kInstancia]["NaoObteveIP"], "0");
}

// The server takes the connection and never answers the login: after the
// 60 s answer wait the exchange ends by time-out.
TEST_F(ZuvsendContadores, FimDeTempoAparece) {
  Instalar(4);
  ServidorZuvTeste servidor;
  IniciarServidor(servidor, "servidor", "conexao\nem login silencio\n", 1);
  ExecucaoZuvsend& z = *execucao_;
  inicio_ = Agora();
  z.Iniciar();
  const bool esgotou = EsperarFigura(std::chrono::steady_clock::now() + kPrazo, "Conexões com fim de tempo", 1);
  const bool parou_sozinho = z.Terminou();
  const ResultadoProcesso& resultado = z.Parar();
  fim_ = Agora();
  servidor.Parar();
  ASSERT_FALSE(parou_sozinho) << z.TodosOsLogs();
  ASSERT_TRUE(esgotou) << servidor.Transcricao() << z.TodosOsLogs();
  EXPECT_EQ(resultado.status, 0) << resultado.erros;

  ContadoresLidos r = Contadores();
  ASSERT_TRUE(r.lido) << r.erro;
  const std::string log = z.Log();
  EXPECT_EQ(Ocorrencias(log, "E#C2878: JW FimTempoConexao("), 1) << log;
  EXPECT_EQ(Valor(r, "Conexões com fim de tempo"), "1");
  ConferirDataNaExecucao(r, "Data do último erro de fim de tempo");
  EXPECT_EQ(Valor(r, "Versão do ZUV_SERVER"), "0");
  EXPECT_EQ(Valor(r, "Arquivos transmitidos"), "0");
}

}  // namespace
