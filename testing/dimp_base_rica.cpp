// The rich finalidade-1 base and the figures its data imply.
#include <string>
#include <vector>

#include "testing/dimp_construtor.h"

namespace {

constexpr const char* kMunicipioSP = "3550308";
constexpr const char* kCepSP = "01001000";
constexpr const char* kCepRJ = "24020000";  // Niterói

using Registro = std::vector<std::string>;

const std::string& CNPJInformante() {
  static const std::string c = CompletarCNPJ("112223330001");  // root 11222333
  return c;
}
const std::string& CNPJLiquidante() {
  static const std::string c = CompletarCNPJ("998887770001");  // root 99888777, the 0002
  return c;
}
const std::string& CNPJCliente() {
  static const std::string c = CompletarCNPJ("100000000001");
  return c;
}
const std::string& CPFCliente() {
  static const std::string c = CompletarCPF("123456780");
  return c;
}
const std::string& CNPJVan() {
  static const std::string c = CompletarCNPJ("223334440001");
  return c;
}
const std::string& CNPJTerminal() {  // owner of the third-party terminal
  static const std::string c = CompletarCNPJ("776665550001");
  return c;
}
const std::string& CNPJParceira() {
  static const std::string c = CompletarCNPJ("556667770001");
  return c;
}

Registro Transacao(const std::string& id, const char* valor, const char* natureza, const char* geo,
                   const char* natJur, const char* tipoPix) {
  return {"1115", "NSU" + id, "AUT" + id, "TRX" + id, "0", "1", "123456", valor, natureza, geo, natJur, tipoPix};
}

Registro Destino(const std::string& id, const char* uf, const std::string& municipio) {
  return {"1120", uf, "", "", "", "DEST" + id, "", "", "", CNPJInformante(), "PED" + id, "", "SELLER1", municipio};
}

}  // namespace

ConstrutorDIMP BaseRica(std::int64_t agora) {
  ConstrutorDIMP c =
      ConstrutorDIMP::Sequencia(agora, 1, {"0000", "0001", "0005", "0006", "0990", "1001", "1990", "9001"});
  const std::string periodo = c.Periodo();
  const std::string dtIni = c.Campo("0000", 1, 7);
  const std::string dtFin = c.Campo("0000", 1, 8);
  const std::string niteroi = CompletarMunicipio("330330");
  const std::string beloHorizonte = CompletarMunicipio("310620");

  const std::vector<Registro> bloco0 = {
      {"0100", "CLI0001", CNPJCliente(), "", "Loja Número 1", "Rua das Flores, 10", kCepSP, kMunicipioSP, "SP",
       "Responsável Exemplo", "11988887777", "", "20200115", "1"},
      {"0105", CNPJVan(), "VAN Exemplo", "1", "10,00"},
      {"0100", "CLI0002", "", CPFCliente(), "Usuário Número 2", "Rua da Praia, 20", kCepRJ, niteroi, "RJ", "",
       "21988886666", "", "20210310", "0"},
      {"0200", "MC1", "LOG00001", "1", "1", "Marca X", "", CNPJTerminal()},
      {"0209", CompletarCNPJ("445556660001"), "White Label Exemplo", "Rua B, 2", kCepSP, kMunicipioSP, "SP", "", "",
       ""},
      {"0200", "MC3", "LOG00003", "3", "0", "", "1", ""},
      {"0200", "MC4", "LOG00004", "4", "0", "", "", ""},
      {"0200", "MC9", "LOG00009", "9", "0", "", "", ""},
      {"0201", "CLI0001"},
      {"0300", "PAR1", CNPJParceira(), "Parceira Exemplo", "Rua C, 3", kCepSP, kMunicipioSP, "SP", "Carlos Lima",
       "11966665555", "carlos@exemplo.com.br"},
  };
  const std::vector<Registro> bloco1 = {
      // CLI0001 through the partner: a dynamic PIX and two card sales; the
      // first day liquidated by the 0002's root.
      {"1100", "PAR1", "CLI0001", "0", "0", dtIni, dtFin, "60,00", "3"},
      {"1110", "MC1", periodo + "01", "30,00", "2", CNPJLiquidante()},
      Transacao("A1", "10,00", "6", "", "", "0"),
      Destino("A1", "SP", kMunicipioSP),
      Transacao("A2", "20,00", "1", "", "", ""),
      Destino("A2", "SP", kMunicipioSP),
      {"1110", "MC3", periodo + "02", "30,00", "1", CNPJInformante()},
      Transacao("A3", "30,00", "1", "-23.5, -46.6", "", ""),
      Destino("A3", "SP", kMunicipioSP),
      // CLI0002 (CPF, RJ) without a partner through its TIPO_TECN 4 means:
      // its destinations in UF_FISCO.
      {"1100", "", "CLI0002", "0", "0", dtIni, dtFin, "40,00", "2"},
      {"1110", "MC4", periodo + "03", "40,00", "2", CNPJInformante()},
      Transacao("B1", "15,00", "6", "", "", "0"),
      Destino("B1", "SP", kMunicipioSP),
      Transacao("B2", "25,00", "1", "", "", ""),
      Destino("B2", "SP", kMunicipioSP),
      // CLI0001 without a partner through the joint account: a PIX of a legal
      // entity sent to another UF.
      {"1100", "", "CLI0001", "0", "0", dtIni, dtFin, "5,00", "1"},
      {"1110", "MC9", periodo + "04", "5,00", "1", CNPJInformante()},
      Transacao("C1", "5,00", "6", "", "0", "0"),
      Destino("C1", "MG", beloHorizonte),
  };
  c.InserirRegistro(c.IndiceLinha("0005", 1), {"0002", CNPJLiquidante(), "0", "0"});
  for (const Registro& r : bloco0) c.InserirRegistro(c.IndiceLinha("0990", 1), r);
  for (const Registro& r : bloco1) c.InserirRegistro(c.IndiceLinha("1990", 1), r);
  c.Recontar();
  return c;
}

FigurasDIMP FigurasEsperadas() {
  FigurasDIMP f;
  // CLI0001 (IND_SUB 1): 1100 60,00 + 5,00 of intermediation; MC1, MC3 and
  // MC9 first referenced under it. CLI0002: MC4.
  f.b = {{CNPJCliente(), "", "20200115", 1, 6500, 3, 1}, {"", CPFCliente(), "20210310", 0, 0, 1, 1}};
  f.c = {{CNPJVan(), "VAN Exemplo", 1}};
  // In the order of "TIPO_TECN;TERM_PROP;MARCA;SMARTPOS;CNPJ".
  f.d = {{1, 1, "Marca X", "", CNPJTerminal(), 1},
         {3, 0, "", "1", "", 1},
         {4, 0, "", "", "", 1},
         {9, 0, "", "", "", 1}};
  // The partner's 1115 lines: A2 + A3 (NAT 1), A1 (NAT 6, its PIX).
  f.e = {{"PAR1", CNPJParceira(), "Parceira Exemplo", "Carlos Lima", "11966665555", "carlos@exemplo.com.br",
          {{1, 5000}, {6, 1000}}, 1000}};
  // 1110 VALOR by liquidator root: the 0002's (MC1's day), the informant's.
  f.f = {{"11222333", 3000 + 4000 + 500}, {"99888777", 3000}};
  f.g = {{"MG", 1}, {"SP", 5}};
  // NAT 1: A2 + A3 + B2; NAT 6: A1 + B1 + C1. PIX 0 outside a partner: B1 +
  // C1; of a CNPJ client without partner, NAT 6: C1.
  f.i_naturezas = {{1, 2000 + 3000 + 2500}, {6, 1000 + 1500 + 500}};
  f.i_pix_dinamico = 1500 + 500;
  f.i_pix_pessoa_juridica = 500;
  f.indicadores_comex = {1, 0, 0, 0};  // the 1100 lines, all of IND_COMEX 0
  // CLI0002's 1110 is of TIPO_TECN 4: both exemption flags.
  f.cpfs = {{CPFCliente(), 1, 1, 4000, 2}};
  return f;
}
