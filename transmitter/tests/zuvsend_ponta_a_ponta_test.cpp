// The whole road of a document through the built zuvsend in its plain run, on
// an installation of its own (testing/instalacao/), with the server double on
// loopback as the JW authority's server: the TEF document is taken in,
// validated, signed and packed into the encrypted folder by a "-Lote" child,
// sent after the synchronisation and the connection test, and its ".RCB"
// receipt stored; the stop file then ends the run with 0.
//
// The client takes the server's port from the services entry "ZuvServer"
// (default 8017) and the parameter file's address is a bare host, so the
// double listens on 127.0.0.1:8017: this test needs that port free.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testing/executar_processo.h"
#include "testing/instalacao/instalacao_zuvsend.h"
#include "testing/servidor_zuv_teste.h"
#include "transfer/conexao.h"
#include "transmitter/chaves_configuracao.h"
#include "transmitter/validacao/tests/tef_teste.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;

namespace {

// The client's port when no services entry names "ZuvServer".
constexpr int kPortaZuvServer = kPortaZuvServerPadrao;
// Bounds of the waits; they never decide a result. The connection test comes
// 60 to 69 s after the start, and the send only after it.
constexpr auto kPrazo = std::chrono::seconds(100);
constexpr int kTempoMaxServidor = 110;

std::string LerArquivo(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<std::string> Nomes(const fs::path& pasta) {
  std::vector<std::string> nomes;
  std::error_code erro;
  for (const auto& e : fs::directory_iterator(pasta, erro)) nomes.push_back(e.path().filename().string());
  return nomes;
}

bool Algum(const fs::path& pasta, const std::string& inicio, const std::string& fim) {
  for (const auto& n : Nomes(pasta)) {
    if (n.starts_with(inicio) && n.ends_with(fim)) return true;
  }
  return false;
}

class ZuvsendPontaAPonta : public ::testing::Test {
 protected:
  void SetUp() override {
    char modelo[] = "/tmp/zuv_ponta_a_ponta_XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    base_ = modelo;
    for (const char* p : {"travas", "registro", "unidades", "servidor"}) fs::create_directories(base_ / p);
    OpcoesInstalacao opcoes;
    opcoes.pasta_build = ZUV_PASTA_PROGRAMA;
    opcoes.tabela_municipios = std::string(ZUV_PASTA_FONTES) + "/testing/municipios-de-teste.csv";
    // JW takes TEF through the double: the address is a bare host.
    DocumentoParametros tef;
    tef.processamento = "3";
    tef.posicao_crc = "82";
    DocVornParametros jw;
    jw.endereco = "127.0.0.1";
    jw.senha = "senha-de-teste";
    opcoes.parametros = ConstrutorArquivoParametros();
    opcoes.parametros.Versao("1.0.0").UF("JW", "Estado de Teste").Documento(tef).Vorn(VornParametros{}).DocVorn(jw);
    ASSERT_EQ(MontarInstalacaoZuvsend((base_ / "inst").string(), opcoes, inst_), "");
    DefinirChaveInstalacao(inst_, ch::kTempoEsperaGeral, "1");
    PedidoProcesso registro = Pedido();
    registro.argumentos = {"-RegServer"};
    ResultadoProcesso r = ExecutarProcesso(registro);
    ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  }
  void TearDown() override { fs::remove_all(base_); }

  PedidoProcesso Pedido() const {
    PedidoProcesso p;
    p.programa = inst_.programa + "zuvsend";
    p.dirlog = inst_.log;
    p.tmpdir = inst_.temporaria;
    p.pasta_travas = (base_ / "travas").string();
    p.outras_variaveis = {{"ZUV_RAIZ_REGISTRO", (base_ / "registro").string()},
                          {"ZUV_PASTA_UNIDADES", (base_ / "unidades").string()},
                          {"ZUV_SYSTEMCTL", (base_ / "sem-systemctl").string()},
                          {"NOTIFY_SOCKET", ""},
                          {"INVOCATION_ID", ""}};
    p.limite = kPrazo + std::chrono::seconds(10);
    return p;
  }

  std::string Historico() const {
    std::string tudo;
    // The history files only (the counters file is written beside them).
    for (const auto& e : fs::directory_iterator(fs::path(inst_.historico).parent_path())) {
      if (e.path().filename().string().rfind("historico", 0) == 0) tudo += LerArquivo(e.path());
    }
    return tudo;
  }

  // Waits until pronto() holds; false once limite has passed.
  template <class Condicao>
  static bool Esperar(std::chrono::steady_clock::time_point limite, Condicao pronto) {
    while (std::chrono::steady_clock::now() < limite) {
      if (pronto()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pronto();
  }

  fs::path base_;
  InstalacaoZuvsend inst_;
};

TEST_F(ZuvsendPontaAPonta, ADroppedDocumentIsPackedSentAndItsReceiptStored) {
  // The double: the synchronisation, the connection test, the send.
  ServidorZuvTeste servidor;
  OpcoesServidorZuv o;
  o.pasta = (base_ / "servidor").string();
  o.texto_roteiro =
      "conexao\n"
      "resposta nome=IDENTIF.RET texto=\"VERSAO;1.0.0;0;1.0.0;1.0.0\"\n"
      "conexao\n"
      "resposta nome=TESTECNX.TXT eco\n"
      "conexao\n"
      "recibo protocolo=1234567\n";
  o.conexoes = 3;
  o.tempo_max = kTempoMaxServidor;
  o.extras = {"--porta", std::to_string(kPortaZuvServer)};  // the later "--porta" holds
  std::string erro;
  ASSERT_TRUE(servidor.Iniciar(o, erro)) << erro;
  ASSERT_EQ(servidor.Porta(), kPortaZuvServer);

  const fs::path pasta_documento = fs::path(inst_.transmitir) / "TEF" / "JW";
  fs::create_directories(pasta_documento);
  const fs::path documento = pasta_documento / "documento.txt";
  {
    std::ofstream f(documento.string() + ".novo", std::ios::binary);
    f << tef_teste::Arquivo({tef_teste::Registro65("JW")});
  }
  fs::rename(documento.string() + ".novo", documento);

  ResultadoProcesso r;
  std::atomic<bool> terminou{false};  // a run that stopped by itself ends the waits
  std::thread execucao([&] {
    r = ExecutarProcesso(Pedido());
    terminou.store(true);
  });
  const auto limite = std::chrono::steady_clock::now() + kPrazo;  // one bound for the whole road
  const bool empacotado = Esperar(limite, [&] {
    return terminou.load() || (!fs::exists(documento) && (Algum(inst_.encriptados, "JW_TEF_", ".zip") ||
                                                          !Nomes(inst_.comprovantes).empty()));
  });
  const bool recebido = empacotado && Esperar(limite, [&] {
    return terminou.load() || Algum(inst_.comprovantes, "JW_", ".RCB");
  });
  const bool parou_sozinho = terminou.load();
  std::ofstream(inst_.programa + ".parar_zuvsend") << "fulano\n";
  execucao.join();
  servidor.Parar();

  const std::string h = Historico();
  const std::string log = LerArquivo(fs::path(inst_.log) / ("zuvsend_" + std::to_string(r.pid) + ".LOG"));
  EXPECT_FALSE(parou_sozinho) << h << log;
  EXPECT_TRUE(recebido) << h << "\n" << servidor.Transcricao() << log;
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_FALSE(r.esgotado);
  EXPECT_TRUE(Nomes(pasta_documento).empty());
  EXPECT_TRUE(Nomes(inst_.rejeitados).empty());
  EXPECT_TRUE(fs::exists(fs::path(inst_.comprovantes) / "JW_E_A1234567.RCB"))
      << ::testing::PrintToString(Nomes(inst_.comprovantes));
  EXPECT_FALSE(Algum(inst_.encriptados, "JW_TEF_", ".zip"));  // sent, so removed
  // The history of the road, in order: the run, the batch child's lines,
  // the send thread's, the end of the run.
  const std::string doc = documento.string();
  const std::string pacote = inst_.encriptados + "/JW_TEF_";
  const std::string linhas[] = {
      "ZUVSEND ativado - versão ",
      "USANDO PARAMETROS 1.0.0\r\n",
      "]: INICIEI VALIDAR " + doc + " de ",
      "]: VALIDEI " + doc + " de ",
      "]: CRIEI ASSINATURA " + pasta_documento.string() + "/documento.p7b de " + doc + " de ",
      "]: CRIEI ENCRIPTADO " + pacote,
      "]: TRANSMITI JW_TEF_",
      " Protocolo 1234567 ",
      "ZUVSEND desativado PID: " + std::to_string(r.pid) + " pelo usuário: ",
  };
  std::size_t pos = 0;
  for (const auto& l : linhas) {
    const auto achado = h.find(l, pos);
    ASSERT_NE(achado, std::string::npos) << "missing, or out of order: " << l << "\n" << h;
    pos = achado + l.size();
  }
}

}  // namespace
