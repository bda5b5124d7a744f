// The record checks of TEF files, on real files.
#include "transmitter/validacao/registros_tef.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/pasta_temporaria.h"
#include "testing/tef_teste.h"

namespace {

using namespace tef_teste;

// Each row of the table at the end becomes one test: its content is written to a file, the file is
// opened, and descriptor, path and size go to VerificarRegistrosTEF. The return value and the
// whole cause text are then compared, so a row shows which check stopped the file as well as the
// refusal. Good files here start with records of type 10 and 11 and end with a type 90 that counts
// the records, each 128 bytes long with CR/LF in its last two.
struct Caso {
  // Becomes the last part of the gtest name through the lambda at the end of the table, so it must
  // be unique and hold just ASCII letters, digits and underscores.
  const char* nome;
  // The value "UF" stands for any state; the result then takes the state from the type 65 record,
  // RJ in QualquerUFVemDo65.
  std::string uf;
  std::string tipo;
  std::string arquivo;  // file name
  std::string conteudo;
  int esperado;
  std::string causa;
  // Left empty, the state in the result is not compared.
  std::string uf_resultante = "";
};

// gtest finds this by argument-dependent lookup; without it a failing case would be printed as the
// raw bytes of the struct.
void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

// Offsets 126 and 127 are positions 127 and 128 of the messages. The record keeps its 128 bytes,
// so the CR/LF check fails and not the length check. The argument must have at least 128 bytes.
std::string SemFimLinha(std::string r) {
  r[126] = ' ';
  r[127] = ' ';
  return r;
}

class RegistrosTEFTest : public ::testing::TestWithParam<Caso> {
 protected:
  // gtest builds a new fixture for each row, so rows that share a name such as sp.txt do not share
  // a folder.
  PastaTemporaria pasta_{"registros_tef"};
};

TEST_P(RegistrosTEFTest, Verifica) {
  const Caso& c = GetParam();
  const std::string caminho = pasta_.Caminho() + "/" + c.arquivo;
  ASSERT_TRUE(EscreverArquivoTeste(caminho, c.conteudo));
  const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  VerificacaoTEF v;
  EXPECT_EQ(VerificarRegistrosTEF(c.uf, c.tipo, caminho, fd, c.conteudo.size(), v), c.esperado);
  // Closed before the remaining checks; EXPECT_EQ above does not leave the function on a failure,
  // so the descriptor is released either way.
  close(fd);
  EXPECT_EQ(v.causa, c.causa);
  if (c.esperado == 0) {
    EXPECT_EQ(v.cnpj, "12345678000195");
  }
  if (!c.uf_resultante.empty()) {
    EXPECT_EQ(v.uf, c.uf_resultante);
  }
}

const std::string k65 = Registro65("SP");

// Lengths include the line end: "10abc" plus CR/LF is 7 bytes. TamanhoForaDoMultiplo has four
// records and two stray bytes, 4 * 128 + 2 = 514, and the message names the next multiple, 640.
// UltimoCortado has a size that is a multiple, 3 * 128 + 100 + 2 + 26 = 512, yet its last line end
// leaves 26 bytes, so the last record is measured from there and not from the file size.
INSTANTIATE_TEST_SUITE_P(
    Casos, RegistrosTEFTest,
    ::testing::Values(
        // 384 bytes, the third record the closing one, counting 3.
        Caso{"TresRegistrosComTipo90", "SP", "TEF", "sp_a.txt", Arquivo(), 0, ""},
        Caso{"Com65DaUF", "SP", "TEF", "x.txt", Arquivo({k65, Registro("66")}), 0, ""},
        Caso{"QualquerUFVemDo65", "UF", "TEF", "x.txt", Arquivo({Registro65("RJ")}), 0, "", "RJ"},
        Caso{"TextoDePDFNaoComparaUF", "SP", "TEF-PDF", "x.pdf.txt", Arquivo({Registro65("RJ")}), 0, ""},
        Caso{"PrimeiroCurto", "SP", "TEF", "sp.txt", "10abc\r\n" + Registro("11"), 1,
             "O primeiro registro do arquivo tem 7 bytes mas deveria ter 128 bytes!"},
        Caso{"Vazio", "SP", "TEF", "sp.txt", "", 1,
             "O primeiro registro do arquivo tem 0 bytes mas deveria ter 128 bytes!"},
        Caso{"PrimeiroSemCRLF", "SP", "TEF", "sp.txt", SemFimLinha(Cabecalho()) + Registro("11") + Fechamento(3), 1,
             "O primeiro registro do arquivo não tem os caracteres CR/LF nas posições 127 e 128!"},
        Caso{"PrimeiroDeOutroTipo", "SP", "TEF", "sp.txt", Registro("11") + Registro("11") + Fechamento(3), 1,
             "No campo 01 (Tipo do Registro), posições 01 e 02, do primeiro registro do arquivo tem 11 mas "
             "deveria ter 10!"},
        Caso{"VersaoDoLeiaute", "SP", "TEF", "sp.txt", Registro("10", {{64, "02"}}) + Registro("11") + Fechamento(3), 1,
             "No campo 05 (Versão do Layout), posições 64 e 65, do primeiro registro do arquivo tem 02 mas "
             "deveria ter 03!"},
        Caso{"SegundoDeOutroTipo", "SP", "TEF", "sp.txt", Cabecalho() + Registro("65") + Fechamento(3), 1,
             "No campo 01 (Tipo do Registro), posições 01 e 02, do segundo registro do arquivo tem 65 mas "
             "deveria ter 11!"},
        Caso{"SegundoSemCRLF", "SP", "TEF", "sp.txt", Cabecalho() + SemFimLinha(Registro("11")) + Fechamento(3), 1,
             "O segundo registro do arquivo não tem os caracteres CR/LF nas posições 127 e 128!"},
        Caso{"SoDoisRegistros", "SP", "TEF", "sp.txt", Cabecalho() + Registro("11"), 1,
             "O terceiro registro do arquivo tem 0 bytes mas deveria ter 128 bytes!"},
        Caso{"TerceiroDeOutroTipo", "SP", "TEF", "sp.txt", Arquivo({Registro("66")}), 1,
             "No campo 01 (Tipo do Registro), posições 01 e 02, do terceiro registro do arquivo tem 66 mas "
             "deveria ter 65 ou 90!"},
        Caso{"UFDo65Diferente", "SP", "TEF", "sp.txt", Arquivo({Registro65("RJ")}), 1,
             "No campo 14 (UF), posições 104 e 105, do terceiro registro do arquivo tem RJ mas deveria ter SP!"},
        Caso{"NomeDeOutraUF", "SP", "TEF", "RJ_a.txt", Arquivo(), 1,
             "Nas duas primeiras posições do nome do arquivo tem RJ mas deveria ter SP!"},
        Caso{"NomeSemCasoDaUF", "SP", "TEF", "sP_a.txt", Arquivo(), 0, ""},
        Caso{"TamanhoForaDoMultiplo", "SP", "TEF", "x.txt", Arquivo({k65}) + "90", 1,
             "Arquivo tem 514 bytes mas deveria ter 640 bytes, múltiplo do tamanho do registro de 128 bytes!"},
        Caso{"UltimoCortado", "SP", "TEF", "x.txt",
             Cabecalho() + Registro("11") + k65 + std::string(100, ' ') + "\r\n" + std::string(26, '9'), 1,
             "O último registro do arquivo tem 26 bytes mas deveria ter 128 bytes!"},
        Caso{"UltimoDeOutroTipo", "SP", "TEF", "x.txt", Cabecalho() + Registro("11") + k65 + Registro("66"), 1,
             "No campo 01 (Tipo do Registro), posições 01 e 02, do último registro do arquivo tem 66 mas deveria "
             "ter 90!"},
        Caso{"ContagemDiferente", "SP", "TEF", "x.txt", Cabecalho() + Registro("11") + k65 + Fechamento(5), 1,
             "Arquivo tem 4 registros mas no último registro do arquivo (tipo 90) informa que deveria ter 5 "
             "registros!"},
        Caso{"ContagemDeUm", "SP", "TEF", "x.txt", Cabecalho() + Registro("11") + k65 + Fechamento(1), 1,
             "Arquivo tem 4 registros mas no último registro do arquivo (tipo 90) informa que deveria ter 1 "
             "registro!"}),
    [](const ::testing::TestParamInfo<Caso>& i) { return i.param.nome; });

}  // namespace
