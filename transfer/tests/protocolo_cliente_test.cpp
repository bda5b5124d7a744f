// Line assembly and piece framing of the protocol client, fed byte by byte
// through the transport's analysis step on a slot with no socket.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fila.h"
#include "support/tests/captura_log_ajuda.h"
#include "transfer/linha_resposta.h"
#include "transfer/protocolo_cliente.h"
#include "transfer/recibo.h"
#include "transfer/transporte.h"
#include "testing/pasta_temporaria.h"

namespace {

constexpr int kLinha = 3;

std::string TirarSaida(SlotConexao& slot) {
  std::string saida;
  while (slot.saida.primeira != nullptr) {
    std::vector<char> b(static_cast<std::size_t>(slot.saida.primeira->tamanho) + 1);
    int n = ler_fila(b.data(), static_cast<int>(b.size()), &slot.saida);
    saida.append(b.data(), static_cast<std::size_t>(std::max(n, 0)));
  }
  slot.saida_sigilosa.clear();
  return saida;
}

class Protocolo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = ModeloTemporario("zuvprotocolo_XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
    contexto_.pasta = pasta_;
    contexto_.arquivo = "A.zip";
    contexto_.documento = "TEF";
    slot_ = SlotDaLinha(kLinha);
    slot_->contexto = &contexto_;
    slot_->rotulo = "JW";
    slot_->modo_dados = kModoLinhas;
    slot_->TipoOperacao = ESPERA_TEM_RECIBO;
    slot_->ok_senha3 = 0;
    slot_->caminho_enviar = pasta_ + "/A.zip";
    RegistrarTratadorProtocolo(TratarMensagemProtocolo);
  }
  void TearDown() override {
    if (slot_->fd_arquivo >= 0) close(slot_->fd_arquivo);
    slot_->fd_arquivo = -1;
    devolve_msg(&slot_->entrada);
    devolve_msg(&slot_->saida);
    slot_->saida_sigilosa.clear();
    slot_->contexto = nullptr;
    RegistrarTratadorProtocolo(nullptr);
    std::error_code e;
    std::filesystem::remove_all(pasta_, e);
  }
  // One read's bytes, as ReceberMsgRede hands them on.
  int Chegar(const std::string& bytes) {
    escrever_fila(bytes.data(), static_cast<int>(bytes.size()), &slot_->entrada);
    return AnalisarMensagemRecebida(*slot_);
  }
  std::string Recebido() {
    std::ifstream f(pasta_ + "/JW_R.TXT", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }

  CapturaLog log_{0};
  std::string pasta_;
  ContextoCliente contexto_;
  SlotConexao* slot_ = nullptr;
};

// Lines split anywhere, a CR before the LF, a zero-length piece, bytes of
// the next line behind a piece: each is taken once, in order.
TEST_F(Protocolo, LinhasEPedacosEmQualquerCorte) {
  const std::string fluxo =
      "TEM_RECIBO  R.TXT 7\r\n";
  const std::string pedacos = "PEDACO_RX 1 0\nPEDACO_RX 2 4\nabcdPEDACO_RX 3 3\r\nefgFIM_RX\n";
  for (std::size_t corte = 1; corte <= 9; ++corte) {
    SCOPED_TRACE(corte);
    TearDown();
    SetUp();
    EXPECT_EQ(Chegar(fluxo.substr(0, corte)), -1);
    EXPECT_EQ(TirarSaida(*slot_), "");
    EXPECT_EQ(Chegar(fluxo.substr(corte)), -1);
    EXPECT_EQ(TirarSaida(*slot_), "OK_RX\n");
    EXPECT_EQ(contexto_.recebido, "JW_R.TXT");
    int r = -1;
    std::string acks;
    for (std::size_t i = 0; i < pedacos.size() && r == -1; i += corte) {
      r = Chegar(pedacos.substr(i, corte));
      acks += TirarSaida(*slot_);
    }
    EXPECT_EQ(r, 0) << log_.Texto();
    EXPECT_EQ(acks, "OK_RX\nOK_RX\nOK_RX\n");
    EXPECT_TRUE(slot_->fim_rx_concluido);
    EXPECT_EQ(Recebido(), "abcdefg");
  }
}

// A PEDACO_RX line that came in two reads, then a full read of data: the
// 20000-byte bound is for bytes waiting for their newline only.
TEST_F(Protocolo, LimiteDe20000SoParaLinhaSemFim) {
  EXPECT_EQ(Chegar("TEM_RECIBO R.TXT 30000\n"), -1);
  EXPECT_EQ(Chegar("PEDACO_RX 1 300"), -1);
  EXPECT_EQ(Chegar("00\n" + std::string(19997, 'x')), -1);
  EXPECT_EQ(Chegar(std::string(10003, 'y') + "FIM_RX\n"), 0);
  EXPECT_EQ(Recebido(), std::string(19997, 'x') + std::string(10003, 'y'));
  EXPECT_FALSE(log_.Contem("Mensagem truncada"));

  TearDown();
  SetUp();
  EXPECT_EQ(Chegar(std::string(15000, 'A')), -1);
  EXPECT_EQ(Chegar(std::string(5001, 'A')), 25);
  EXPECT_TRUE(log_.Contem("E#I2812[JW:TEF]: Mensagem truncada!"));
}

// A piece longer than what remains of the announced size is refused before
// any byte is written; an answer unknown while the receipt is awaited is
// ignored.
TEST_F(Protocolo, PedacoAlemDoTamanhoEPalavraIgnorada) {
  EXPECT_EQ(Chegar("BOM_DIA\n"), -1);
  EXPECT_EQ(slot_->TipoOperacao, ESPERA_TEM_RECIBO);
  EXPECT_EQ(Chegar("TEM_RECIBO R.TXT 5\n"), -1);
  EXPECT_EQ(Chegar("PEDACO_RX 1 3\nabc"), -1);
  EXPECT_EQ(Chegar("PEDACO_RX 2 3\nabc"), 25);
  EXPECT_EQ(Recebido(), "abc");
}

TEST(LinhaResposta, PalavrasENumeros) {
  auto p = PalavrasResposta("  PODE_TX3   5000\t100 ");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], "PODE_TX3");
  std::int64_t n = 0;
  struct Caso {
    const char* texto;
    bool valido;
    std::int64_t valor;
  } casos[] = {{"X 9223372036854775807", true, INT64_MAX}, {"X -5", true, -5},
               {"X 9223372036854775808", false, 0},     {"X +5", false, 0},
               {"X 5a", false, 0},                       {"X", false, 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(LerNumeroResposta(PalavrasResposta(c.texto), 1, n), c.valido);
    if (c.valido) {
      EXPECT_EQ(n, c.valor);
    }
  }
  EXPECT_EQ(PalavrasResposta(std::string(150, 'P'))[0].size(), kMaxComandoResposta);
  EXPECT_EQ(TextoDaResposta("ERRO_99 Falha  no  servidor", 399), "Falha  no  servidor");
  EXPECT_EQ(TextoDaResposta("ERRO_99 " + std::string(500, 'x'), 399).size(), 399u);
  EXPECT_EQ(TextoDaResposta("ERRO_99", 399), "");
  EXPECT_EQ(SemCR("OK_TX\r"), "OK_TX");
}

TEST(Recibo, Validade) {
  EXPECT_TRUE(ReciboValido("2025000123456" "01022025" "103000" "A" "00028"));
  EXPECT_TRUE(ReciboValido("A00001"));
  EXPECT_FALSE(ReciboValido("00000"));
  EXPECT_FALSE(ReciboValido("AB00001"));
  EXPECT_FALSE(ReciboValido("A0000x"));
  EXPECT_TRUE(ReciboValido(std::string(994, 'a') + "00994"));
  EXPECT_FALSE(ReciboValido(std::string(995, 'a') + "00995"));
}

}  // namespace
