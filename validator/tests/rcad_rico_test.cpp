// The RCAD summary of files that fill its tables: the RCAD-rich file (every
// line kind a finalidade-1 file can give) and the authorisations of a
// finalidade-6 file, byte for byte under the fixed clock. The figures are
// worked out by hand in the comments, so a sum counted twice or in the wrong
// table shows as a changed byte.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "testing/dimp_rico.h"
#include "validator/formatos.h"
#include "validator/tests/ajuda_validador.h"

namespace {

std::string Sha256Maiusculo(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += Formatar("%02X", d[i]);
  return hex;
}

class ResumoRico : public TesteValidador {
 protected:
  // Validates c and returns its summary; the run must pass without a finding.
  std::string ResumoDe(const ConstrutorDIMP& c) {
    const std::string entrada = pasta_ / "dimp.txt";
    c.Gravar(entrada);
    const Resultado r = Validar(entrada);
    std::string achados;
    for (const ErroArquivo& e : r.execucao->ListaErros) achados += std::to_string(e.Linha) + ": " + e.Erro + "\n";
    EXPECT_EQ(r.retorno, 1);
    EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado") << achados;
    EXPECT_EQ(achados, "");
    return LerArquivo(pasta_ / "dimp.rcad.txt");
  }

  std::string LinhaA(const ConstrutorDIMP& c, int finalidade, const char* indicadores) const {
    return "|A|06|10|" + std::to_string(finalidade) + "|SP|" + CompletarCNPJ("112223330001") +
           "|Instituição de Pagamento Exemplo|20240501|20240531|2|" + c.MesValidacao() +
           "|SP|José da Silva|11999990000|contato@exemplo.com.br|" + indicadores + "|" + Sha256Maiusculo(c.Texto()) +
           "|\r\n";
  }
};

TEST_F(ResumoRico, ArquivoRicoByteAByte) {
  const ConstrutorDIMP c = ConstruirArquivoRicoRCAD(kAgoraFixo);
  const std::string esperado =
      // IND_COMEX: 0 by the 1100 lines, 0 and 1 by the 1500 lines.
      LinhaA(c, 1, "1|0|1|1") +
      // CLI0001 (IND_SUB 1): 1100 30,00 + 1500 50,00 + 60,00 + 70,00; MC001
      // first used by its 1110, MC002 by its first 1500. CLI0002's 1110 uses
      // MC001 again, which no longer counts (first reference only).
      "|B|10000000000145||20200115|1|21000|2|1|\r\n"
      "|B||12345678062|20210310|0|0|0|1|\r\n"
      // The VANs of the last client with a 0105.
      "|C|22333444000181|VAN Exemplo|1||\r\n"
      "|D|1|0|Marca|-1||1|\r\n"
      "|D|8|0||-1||1|\r\n"
      "|E|55666777000181|Parceira Exemplo|Carlos Lima|11966665555|carlos@exemplo.com.br|PAR1|\r\n"
      // 1110 VALOR by liquidator root: the informant's and the 0002's.
      "|F|11222333|3000|\r\n"
      "|F|99888777|4000|\r\n"
      // 1120 lines by UF_DEST (the 1220 does not count).
      "|G|RJ|1||\r\n"
      "|G|SP|2||\r\n"
      // NAT_OPER 1: 1115 20,00. 3: 1500 60,00 (not the 1600's 5,00 nor the
      // 1200's). 6: 1115 10,00 + 40,00, 1500 50,00 + 70,00. PIX 0 outside a
      // partner: 1115 40,00. NAT_OPER 6 of a CNPJ client without partner,
      // IND_NAT_JUR 0: 1500 70,00.
      "|I|2000|0|6000|0|17000|0|0|0|4000|7000|0|\r\n"
      // The partner: 1115 20,00 (NAT 1) and 10,00 (NAT 6, PIX 0) under its
      // 1100, 1500 50,00 (NAT 6, PIX 0): each PIX amount once.
      "|J|55666777000181|2000|0|0|0|6000|0|0|0|6000|\r\n"
      "|Z|2|1|2|1|2|2|0|1|1|\r\n";
  EXPECT_EQ(ResumoDe(c), esperado);
}

TEST_F(ResumoRico, AutorizacoesDosDoisTiposByteAByte) {
  const ConstrutorDIMP c = ConstruirAutorizacoesRCAD(kAgoraFixo);
  const std::string esperado = LinhaA(c, 6, "0|0|0|0") +
                               // Kind 1 first, each kind in CNPJ order.
                               "|H|1|66777888000181|1|20240501||\r\n"
                               "|H|1|88899000000116|0|20240501||\r\n"
                               "|H|2|77888999000181|0|20240501|20240531|\r\n"
                               "|I|0|0|0|0|0|0|0|0|0|0|0|\r\n"
                               "|Z|0|0|0|0|0|0|3|1|0|\r\n";
  EXPECT_EQ(ResumoDe(c), esperado);
}

}  // namespace
