// What the protocol client's tests share: a folder per test (the exchange's
// and the double's), the fake clock and resolver (the port seam), captured
// log, bound statistics, one-entry parameter tables, the server double, files
// with their ".ass", and one exchange with the checks that nothing of it
// stays behind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/assinatura_arquivo.h"
#include "support/tests/captura_log_ajuda.h"
#include "testing/relogio_falso.h"
#include "testing/resolvedor_falso.h"
#include "testing/servidor_zuv_teste.h"
#include "transfer/cliente.h"
#include "transfer/conexao.h"
#include "transfer/estatisticas.h"
#include "transfer/servidores.h"
#include "transfer/transporte.h"
#include "configuracao/configuracao.h"
#include "testing/pasta_temporaria.h"

namespace cliente {

inline constexpr char kUF[] = "JW";
inline constexpr char kSenha[] = "senha-de-teste";
inline constexpr int kLinha = 7;
inline constexpr char kReciboPadrao[] = "JW_2025000123456.RCB";
inline constexpr char kReciboClaro[] = "2025000123456" "01022025" "103000" "A" "00028";

inline std::string Conteudo(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

inline std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool Existe(const std::string& caminho) {
  std::error_code e;
  return std::filesystem::exists(std::filesystem::symlink_status(caminho, e));
}

inline std::shared_ptr<TabelasParametros> TabelasTeste() {
  auto t = std::make_shared<TabelasParametros>();
  t->NumInfoDocVorns = 1;
  t->InfoDocVorn[0].IndiceAcesso = 0;
  t->InfoDocVorn[0].DeveAutenticar = 0;
  t->InfoDocVorn[0].SenhaZuvServer = kSenha;
  t->NumAcessosTotal = 1;
  t->Acesso[0].EndTransmissao = "127.0.0.1";
  return t;
}

// Descriptors of sockets and of files under pasta: what an exchange must
// not leave open (the double's pipes and pidfd come and go on their own).
inline int DescritoresDaTroca(const std::string& pasta) {
  int n = 0;
  std::error_code e;
  for (const auto& d : std::filesystem::directory_iterator("/proc/self/fd", e)) {
    std::error_code e2;
    const std::string alvo = std::filesystem::read_symlink(d.path(), e2).string();
    if (alvo.rfind("socket:", 0) == 0 || alvo.rfind(pasta, 0) == 0) ++n;
  }
  return n;
}

class ClienteTest : public ::testing::Test {
 public:
  explicit ClienteTest(int nivel_log = 3) : nivel_log_(nivel_log) {}

  void SetUp() override {
    std::string modelo = ModeloTemporario("zuvcliente_XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    base_ = modelo;
    pasta_ = base_ + "/troca";
    pasta_servidor_ = base_ + "/servidor";
    log_ = std::make_unique<CapturaLog>(nivel_log_);
    relogio_.DefinirAvancoPorLeitura(0);
    std::filesystem::create_directories(pasta_);
    std::filesystem::create_directories(pasta_servidor_);
    ReiniciarServidores();
    ReiniciarEstatisticasDocVorn();
    TabelasTransferencia().Publicar(TabelasTeste());
    PublicarConfiguracaoTEF(std::make_shared<ConfiguracaoTEF>());
  }
  void TearDown() override {
    servidor_.Parar();
    TabelasTransferencia().Publicar(nullptr);
    PublicarConfiguracaoTEF(std::make_shared<ConfiguracaoTEF>());
    ReiniciarServidores();
    relogio_.DefinirAvancoPorLeitura(0);
    log_.reset();
    std::error_code e;
    std::filesystem::remove_all(base_, e);
  }

  // A fresh folder, double and log: one row of a table.
  void Reiniciar() {
    TearDown();
    SetUp();
  }

  // Starts the double with the script text (empty: the default flow).
  void Iniciar(const std::string& roteiro = "", int conexoes = 1) {
    OpcoesServidorZuv o;
    o.pasta = pasta_servidor_;
    o.texto_roteiro = roteiro;
    o.uf = kUF;
    o.senha = kSenha;
    o.conexoes = conexoes;
    std::string erro;
    ASSERT_TRUE(servidor_.Iniciar(o, erro)) << erro;
    resolvedor_.DefinirPorta(kServicoZuvServer, servidor_.Porta());
  }

  // The file to send (content) and, unless told not to, its ".ass".
  std::string CriarArquivo(const std::string& nome, const std::string& conteudo,
                           bool assinatura = true) {
    const std::string caminho = pasta_ + "/" + nome;
    std::ofstream(caminho, std::ios::binary) << conteudo;
    if (assinatura) {
      char msg[512];
      EXPECT_EQ(CriarAssinaturaArquivo(caminho.c_str(), msg, sizeof msg), 0) << msg;
    }
    return caminho;
  }

  // One exchange on the row; afterwards nothing of it is left.
  int Trocar(const std::string& arquivo, const std::string& host = "127.0.0.1",
             int linha = kLinha) {
    const int antes = DescritoresDaTroca(base_);
    sessao_ = SessaoTransmissao{};
    sessao_.uf = kUF;
    sessao_.documento = "TEF";
    sessao_.indice_doc_vorn = 0;
    sessao_.tipo = kSessaoTransmissaoArquivo;
    char recebido[kTamBufferRecebido];
    int r = m_qmb_clnt(host.c_str(), kUF, kSenha, "p4", "p5", pasta_.c_str(), arquivo.c_str(),
                       recebido, linha, &sessao_);
    recebido_ = recebido;
    EXPECT_EQ(sessao_.resultado, r);
    EXPECT_EQ(sessao_.sucesso, r == 0 ? 1 : 0);
    const SlotConexao* s = SlotDaLinha(linha);
    EXPECT_EQ(s->socket, -1);
    EXPECT_EQ(s->fd_arquivo, -1);
    EXPECT_EQ(s->entrada.primeira, nullptr);
    EXPECT_EQ(s->saida.primeira, nullptr);
    EXPECT_EQ(TemEvento(linha), 0);
    EXPECT_EQ(TemAlarme(linha), 0);
    EXPECT_EQ(DescritoresDaTroca(base_), antes);
    EXPECT_EQ(estatisticas_[0].em_transmissao.load(), 0);
    EXPECT_EQ(NomeArquivoEmTransmissao(0), "");
    return r;
  }

  std::int64_t Figura(FiguraConexao f) const { return estatisticas_[0].Contagem(f); }
  std::string Em(const std::string& nome) const { return pasta_ + "/" + nome; }

  RelogioFalso relogio_;
  ResolvedorFalso resolvedor_;
  int nivel_log_;
  std::unique_ptr<CapturaLog> log_;
  // The process's statistics table, as zuvsend's runs have it.
  TabelaEstatisticas& estatisticas_ = EstatisticasDocVorn();
  std::string base_, pasta_, pasta_servidor_;
  ServidorZuvTeste servidor_;
  SessaoTransmissao sessao_;
  std::string recebido_;
};

}  // namespace cliente
