/*
 * Tests CifrarTextoAES and DecifrarTextoAES against an independent construction and then against
 * each other. The fixture derives key and IV with perl from the program's constants, encrypts with
 * the openssl tool and expects the same text byte for byte, so a change of format shows even when
 * both functions change together. The later tests need no outside tool: they cover round trips,
 * the length limit, and plain, altered, cut and huge texts.
 */
#include "support/protecao/protecao_senhas.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "constantes_servidor.h"
#include "support/tests/captura_log_ajuda.h"
#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"
#include "support/protecao/base64.h"

namespace {

// The cast to unsigned char comes first: a negative char 0xE9 would widen to ffffffe9, and the
// three-byte buffer would keep only "ff".
template <typename Bytes>
std::string Hexa(const Bytes& bytes) {
  std::string texto;
  char par[3];
  for (auto b : bytes) {
    std::snprintf(par, sizeof par, "%02x", static_cast<unsigned>(static_cast<unsigned char>(b)));
    texto += par;
  }
  return texto;
}

// The known answer, built outside our code: Perl derives key and IV as
// EVP_BytesToKey does (D_i = SHA-1^5(D_{i-1} || phrase || salt)), and the
// openssl tool encrypts twice.
class RespostaConhecida : public ::testing::Test {
 protected:
  void TearDown() override {
  }

  static ResultadoProcesso Rodar(const std::string& programa, std::vector<std::string> argumentos) {
    PedidoProcesso pedido;
    pedido.programa = programa;
    pedido.argumentos = std::move(argumentos);
    return ExecutarProcesso(pedido);
  }

  // Key and IV in hex, "key iv".
  void DerivarChave(std::string& chave, std::string& iv) {
    // Phrase and salt travel as hex, so a zero byte survives the command line. Each turn of the
    // loop adds 20 bytes of SHA-1, so three turns give 60; the first 32 are the key and the next
    // 16 the IV.
    const char* script =
        "use strict; use Digest::SHA qw(sha1);"
        "my ($frase, $sal) = map { pack('H*', $_) } @ARGV;"
        "my ($d, $tudo) = ('', '');"
        "while (length($tudo) < 48) { $d = $d . $frase . $sal; $d = sha1($d) for 1..5; $tudo .= $d; }"
        "print unpack('H*', substr($tudo, 0, 32)), ' ', unpack('H*', substr($tudo, 32, 16));";
    const auto r = Rodar("/usr/bin/perl", {"-e", script, Hexa(zuv::constantes::FRASE_PROTECAO_SENHAS),
                                           Hexa(zuv::constantes::SAL_PROTECAO_SENHAS)});
    // ASSERT_ macros leave only this helper, which must therefore return void; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(r.erro_partida, 0);
    ASSERT_EQ(r.status, 0) << r.erros;
    const auto branco = r.saida.find(' ');
    ASSERT_NE(branco, std::string::npos);
    chave = r.saida.substr(0, branco);
    iv = r.saida.substr(branco + 1);
    ASSERT_EQ(chave.size(), 64u);
    ASSERT_EQ(iv.size(), 32u);
  }

  std::string CifrarComOpenssl(const std::string& claro, const std::string& chave, const std::string& iv) {
    const std::string entrada = pasta_ + "/entrada";
    {
      // The inner block closes the file, and so flushes it, before openssl opens it.
      std::ofstream f(entrada, std::ios::binary);
      f << claro;
    }
    // -K and -iv give the raw key and IV, so openssl adds no salt header; -A keeps the Base64 on
    // one line.
    const auto r = Rodar("/usr/bin/openssl", {"enc", "-aes-256-cbc", "-K", chave, "-iv", iv, "-base64", "-A",
                                              "-in", entrada});
    EXPECT_EQ(r.erro_partida, 0);
    EXPECT_EQ(r.status, 0) << r.erros;
    std::string saida = r.saida;
    while (!saida.empty() && (saida.back() == '\n' || saida.back() == '\r')) saida.pop_back();
    return saida;
  }

  // Must stay declared before pasta_, whose initialiser calls temporaria_.Caminho(): members are
  // initialised in declaration order.
  PastaTemporaria temporaria_{"zuvprotecao"};
  const std::string pasta_ = temporaria_.Caminho();
};

TEST_F(RespostaConhecida, IgualAoQueOpensslEPerlConstroem) {
  std::string chave, iv;
  ASSERT_NO_FATAL_FAILURE(DerivarChave(chave, iv));
  for (const std::string senha : {"minhasenha", "", "S\xE9nha \xE7\xE3o 123!"}) {
    // "minhasenha" becomes 16 wrapped characters, exactly one cipher block, so padding adds a
    // second: 32 bytes, 44 in Base64. The second round pads those 44 to 48 bytes and gives 64
    // characters.
    const std::string envolvida = std::string(kMarcaInicialSenha) + senha + std::string(kMarcaFinalSenha);
    const std::string primeira = CifrarComOpenssl(envolvida, chave, iv);
    const std::string esperado = CifrarComOpenssl(primeira, chave, iv);

    std::string protegido;
    ASSERT_EQ(CifrarTextoAES(senha, protegido), 0);
    EXPECT_EQ(protegido, esperado);

    std::string intermediario, saida;
    EXPECT_EQ(DecifrarTextoAES(esperado, intermediario, saida), 0);
    EXPECT_EQ(saida, senha);
    EXPECT_EQ(intermediario, primeira);
  }
}

// The outer round decrypts but the inner one does not: -1, and the first
// round's text stays in intermediario.
TEST_F(RespostaConhecida, IntermediarioFicaQuandoASegundaFalha) {
  std::string chave, iv;
  ASSERT_NO_FATAL_FAILURE(DerivarChave(chave, iv));
  CapturaLog log;
  const std::string interno = CodificarBase64("ABC");  // not a whole cipher block
  const std::string protegido = CifrarComOpenssl(interno, chave, iv);
  std::string intermediario, saida = "x";
  EXPECT_EQ(DecifrarTextoAES(protegido, intermediario, saida), -1);
  EXPECT_EQ(intermediario, interno);
  EXPECT_EQ(saida, "");
  EXPECT_TRUE(log.ContemTexto("E#C6606: ERROR in EVP_DecryptFinal_ex\n")) << log.Texto();
}

TEST(ProtecaoSenhas, IdaEVolta) {
  std::string latin1;
  for (int c = 0xA0; c <= 0xFF; ++c) latin1 += static_cast<char>(c);
  std::vector<std::string> senhas = {latin1, "\x01\x7f\x80"};
  // The markers add 6 characters, so 994 fills the limit of 1000. It pads to 1008 bytes, 1344 in
  // Base64, then 1360 bytes and 1816 characters.
  for (std::size_t n : {0, 1, 15, 16, 17, 300, 994}) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('!' + i % 90);
    senhas.push_back(s);
  }
  for (const auto& senha : senhas) {
    std::string protegido, intermediario, saida;
    ASSERT_EQ(CifrarTextoAES(senha, protegido), 0) << senha.size();
    EXPECT_EQ(protegido.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(DecifrarTextoAES(protegido, intermediario, saida), 0) << senha.size();
    EXPECT_EQ(saida, senha);
  }
}

TEST(ProtecaoSenhas, SenhaGrandeDemaisRecusada) {
  CapturaLog log;
  std::string protegido = "lixo";
  EXPECT_EQ(CifrarTextoAES(std::string(995, 'a'), protegido), -1);
  EXPECT_EQ(protegido, "");
  EXPECT_TRUE(log.ContemTexto("E#C6611: Senha muito grande para ser protegida! (995 caracteres, máximo 994)\n"))
      << log.Texto();
}

// Ten characters of Base64 carry at most 7 bytes, less than one 16-byte cipher block, so the first
// round cannot succeed.
TEST(ProtecaoSenhas, TextoPlanoNaoDesprotege) {
  CapturaLog log;
  std::string intermediario = "x", saida = "x";
  EXPECT_EQ(DecifrarTextoAES("minhasenha", intermediario, saida), -1);
  EXPECT_EQ(saida, "");
  EXPECT_EQ(DecifrarTextoAES("", intermediario, saida), -1);
  EXPECT_EQ(intermediario, "");
  EXPECT_EQ(saida, "");
}

TEST(ProtecaoSenhas, SenhaVaziaDesprotegeComZero) {
  std::string protegido, intermediario, saida = "x";
  ASSERT_EQ(CifrarTextoAES("", protegido), 0);
  EXPECT_FALSE(protegido.empty());
  EXPECT_EQ(DecifrarTextoAES(protegido, intermediario, saida), 0);
  EXPECT_EQ(saida, "");
}

TEST(ProtecaoSenhas, UmCaractereTrocadoNuncaDaOutraSenha) {
  CapturaLog log;
  const std::string senha = "Segredo-da-base-2024";
  std::string protegido;
  ASSERT_EQ(CifrarTextoAES(senha, protegido), 0);
  const std::string alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < protegido.size(); ++i) {
    for (const std::size_t passo : {1, 17, 40}) {
      std::string alterado = protegido;
      const auto pos = alfabeto.find(alterado[i]);
      // The steps 1, 17 and 40 are not multiples of 64, so the new character differs from the old
      // one; "=" is outside the alphabet and becomes 'A'.
      alterado[i] = pos == std::string::npos ? 'A' : alfabeto[(pos + passo) % alfabeto.size()];
      std::string intermediario, saida;
      const int r = DecifrarTextoAES(alterado, intermediario, saida);
      // Either outcome passes, but 0 must come with the original password and a failure with an
      // empty saida.
      if (r == 0) {
        EXPECT_EQ(saida, senha) << i;
      } else {
        EXPECT_EQ(saida, "") << i;
      }
    }
  }
}

TEST(ProtecaoSenhas, TextoCortadoOuEnorme) {
  CapturaLog log;
  std::string protegido;
  ASSERT_EQ(CifrarTextoAES("abc", protegido), 0);
  std::string intermediario, saida;
  // "abc" protects to 44 characters, so the cuts fall at 1, 6 and so on up to 41; the longest
  // still holds 30 whole bytes, short of the 32 encrypted.
  for (std::size_t n = 1; n < protegido.size(); n += 5) {
    EXPECT_EQ(DecifrarTextoAES(protegido.substr(0, n), intermediario, saida), -1) << n;
    EXPECT_EQ(saida, "");
  }
  EXPECT_EQ(DecifrarTextoAES(std::string(kTamMaximoTextoProtegido + 1, 'A'), intermediario, saida), -1);
  // Under the size limit, unlike the text before it, so it is decoded: 75000 bytes, not a multiple
  // of 16, and the final block fails.
  EXPECT_EQ(DecifrarTextoAES(std::string(100000, 'A'), intermediario, saida), -1);
  EXPECT_EQ(saida, "");
  EXPECT_TRUE(log.ContemTexto("E#C6606: ERROR in EVP_DecryptFinal_ex\n"));
}

}  // namespace
