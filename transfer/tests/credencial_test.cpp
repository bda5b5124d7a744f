/*
 * Checks the 42-byte credential that CalcularSenha writes, field by field. Bytes 0 to 3 are a
 * constant, 4 to 11 the file name, 12 to 19 a mix of random and check bytes, and 20 to 41 the
 * encrypted UF and password. The tests build credentials through one helper, then compare slices
 * or decrypt the last block to read it back. Some replace the random source, which is shared
 * state, so the fixture drops the replacement after each test. The remaining cases cover the
 * output size and what reaches the log.
 */
#include "transfer/credencial.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "constantes_servidor.h"
#include "platform/aleatorio.h"
#include "support/arquivo_cripto.h"
#include "support/tests/captura_log_ajuda.h"

namespace {

namespace k = zuv::constantes;

// The result is binary and may hold zeros, so it is kept at its full fixed length and compared by
// slices, never as a C string.
std::string Credencial(const char* arquivo, const char* uf, const char* senha) {
  std::string c(kTamCredencial, '\0');
  CalcularSenha(arquivo, c.data(), kTamCredencial, uf, senha);
  return c;
}

// The six random bytes that no check byte replaces.
std::string Aleatorios(const std::string& c) {
  // Takes positions 12, 14 to 16, 18 and 19. The two left out, 13 and 17, hold the check bytes.
  return c.substr(12, 1) + c.substr(14, 3) + c.substr(18, 2);
}

class CredencialTeste : public ::testing::Test {
 protected:
  // The replaced source refers to a local variable of its test, so it must not stay installed
  // after that test ends.
  void TearDown() override { DefinirFonteAleatoria({}); }
};

TEST_F(CredencialTeste, MesmasEntradasDaoAleatoriosDiferentesEMesmoBlocoCifrado) {
  std::string a = Credencial("DOC12345.zip", "JW", "senha");
  std::string b = Credencial("DOC12345.zip", "JW", "senha");
  EXPECT_EQ(a.substr(0, 12), b.substr(0, 12));
  EXPECT_EQ(a.substr(20), b.substr(20));
  // Six random bytes coincide by chance about once in 2^48 runs, so this comparison is stable in
  // practice.
  EXPECT_NE(Aleatorios(a), Aleatorios(b));
}

TEST_F(CredencialTeste, CamposNasPosicoesCombinadas) {
  struct Caso {
    const char* arquivo;
    // A shorter name is filled with zeros and a longer one cut: "IDENTIF.TXT" leaves "IDENTIF.".
    // The explicit length 8 in the table keeps the zeros that a plain literal would lose.
    std::string nome8;  // bytes 4..11
    const char* senha;
  } casos[] = {
      {"ABC", std::string("ABC\0\0\0\0\0", 8), "x"},
      {"IDENTIF.TXT", "IDENTIF.", "12345678901234567890"},
      {"", std::string(8, '\0'), ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.arquivo);
    std::string c = Credencial(caso.arquivo, "JW", caso.senha);
    EXPECT_EQ(0, std::memcmp(c.data(), k::ENTRADA_CREDENCIAL.data(), 4));
    EXPECT_EQ(c.substr(4, 8), caso.nome8);

    std::string claro(22, '\0');
    Decripto(c.data() + 20, claro.data(), 22);
    std::string esperado(22, '\0');
    esperado.replace(0, 2, "JW");
    // The password starts after the two UF bytes, and the rest stays zero. Twenty characters fill
    // bytes 2 to 21 exactly, leaving no terminator.
    esperado.replace(2, std::strlen(caso.senha), caso.senha);
    EXPECT_EQ(claro, esperado);
  }
}

// Twenty bytes with no terminating zero: exactly those twenty are taken.
TEST_F(CredencialTeste, SenhaDeVinteBytesSemZeroFinal) {
  char senha[21];
  std::memset(senha, 'S', 20);
  senha[20] = 'X';  // must not be read
  std::string c = Credencial("A.zip", "JW", senha);
  std::string claro(22, '\0');
  Decripto(c.data() + 20, claro.data(), 22);
  EXPECT_EQ(claro, "JW" + std::string(20, 'S'));
}

// The check bytes move with the name and with the random byte 16.
TEST_F(CredencialTeste, BytesDeVerificacaoSeguemNomeEAleatorio) {
  std::uint8_t semente = 0;
  // The seed is captured by reference, so changing it later alters what the installed source
  // returns.
  DefinirFonteAleatoria([&](std::uint8_t* d, std::size_t n) { std::memset(d, semente, n); });
  std::string a = Credencial("NOMEUM.zip", "JW", "s");
  std::string b = Credencial("NOMEDOIS.zip", "JW", "s");
  semente = 0x5A;
  std::string c = Credencial("NOMEUM.zip", "JW", "s");
  // The two check bytes are compared together because two names may agree in one of them.
  EXPECT_NE(a.substr(13, 1) + a.substr(17, 1), b.substr(13, 1) + b.substr(17, 1));
  EXPECT_NE(a[13], c[13]);   // C[16] is mixed into C[13]
  EXPECT_EQ(a[17], c[17]);   // C[17] depends on the name only
  EXPECT_EQ(c[12], '\x5A');  // the source's bytes are used as they come
}

TEST_F(CredencialTeste, SaidaCurtaFicaIntactaEGravaErroInterno) {
  CapturaLog log(0);
  std::string saida(kTamCredencial, '#');
  CalcularSenha("A.zip", saida.data(), kTamCredencial - 1, "JW", "senha");
  // An output one byte short is refused as a whole: the '#' filling shows that nothing was
  // written, not even a truncated credential.
  EXPECT_EQ(saida, std::string(kTamCredencial, '#'));
  EXPECT_TRUE(log.ContemTexto("E#I6100: Erro interno.\n"));
}

TEST_F(CredencialTeste, SaidaMaiorRecebeSoOs42Bytes) {
  std::string saida(60, '#');
  CalcularSenha("A.zip", saida.data(), 60, "JW", "senha");
  EXPECT_EQ(saida.substr(kTamCredencial), std::string(60 - kTamCredencial, '#'));
}

// The trace names the password only by its address, even at level 9.
TEST_F(CredencialTeste, SenhaNuncaVaiAoLog) {
  CapturaLog log(9);
  const char senha[] = "SEGREDO-DA-UF";
  Credencial("A.zip", "JW", senha);
  std::string texto = log.Texto();
  // Finding the trace line proves that the call was logged, which gives the absence of the
  // password below its meaning.
  EXPECT_NE(texto.find("CalcularSenha(A.zip, "), std::string::npos);
  EXPECT_EQ(texto.find("SEGREDO"), std::string::npos);
}

}  // namespace
