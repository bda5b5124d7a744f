#include "testing/dimp_rico.h"

#include <string>
#include <vector>

namespace {

constexpr const char* kMunicipio = "3550308";  // São Paulo, in the municipality table writer's rows
constexpr const char* kCep = "01001000";
constexpr const char* kUf = "SP";

using Registro = std::vector<std::string>;

// The month before periodo (AAAAMM).
std::string MesAnterior(const std::string& periodo) {
  int ano = std::stoi(periodo.substr(0, 4));
  int mes = std::stoi(periodo.substr(4, 2)) - 1;
  if (mes == 0) {
    mes = 12;
    --ano;
  }
  std::string texto = std::to_string(ano);
  if (mes < 10) texto += '0';
  return texto + std::to_string(mes);
}

Registro Transacao(const std::string& id, const char* valor, const char* natureza, const char* natJur,
                   const char* tipoPix) {
  return {"1115", "NSU" + id, "AUT" + id, "TRX" + id, "0", "1", "123456", valor, natureza, "", natJur, tipoPix};
}

Registro Destino(const std::string& id, const char* uf, const std::string& municipio, const std::string& cnpjSaida) {
  return {"1120", uf, "", "", "", "DEST" + id, "", "", "", cnpjSaida, "PED" + id, "", "SELLER1", municipio};
}

}  // namespace

ConstrutorDIMP ConstruirArquivoRicoRCAD(std::int64_t agora) {
  ConstrutorDIMP c =
      ConstrutorDIMP::Sequencia(agora, 1, {"0000", "0001", "0005", "0990", "1001", "1990", "9001"});
  const std::string periodo = c.Periodo();
  const std::string dtIni = c.Campo("0000", 1, 7);
  const std::string dtFin = c.Campo("0000", 1, 8);
  const std::string anterior = MesAnterior(periodo);
  const std::string informante = CompletarCNPJ("112223330001");  // root 11222333
  const std::string liquidante = CompletarCNPJ("998887770001");  // root 99888777, the 0002
  const std::string niteroi = CompletarMunicipio("330330");

  const std::vector<Registro> bloco0 = {
      {"0100", "CLI0001", CompletarCNPJ("100000000001"), "", "Loja Número 1", "Rua das Flores, 10", kCep, kMunicipio,
       kUf, "Responsável Exemplo", "11988887777", "", "20200115", "1"},
      {"0105", CompletarCNPJ("223334440001"), "VAN Exemplo", "1", "10,00"},
      {"0100", "CLI0002", "", CompletarCPF("123456780"), "Loja Número 2", "Rua das Flores, 20", kCep, kMunicipio, kUf,
       "", "11988886666", "", "20210310", "0"},
      {"0200", "MC001", "LOG00001", "1", "0", "Marca", "0", ""},
      {"0200", "MC002", "LOG00002", "8", "0", "", "", ""},
      {"0300", "PAR1", CompletarCNPJ("556667770001"), "Parceira Exemplo", "Rua C, 3", kCep, kMunicipio, kUf,
       "Carlos Lima", "11966665555", "carlos@exemplo.com.br"},
  };
  const std::vector<Registro> bloco1 = {
      // CLI0001 through the partner: a dynamic PIX (NAT_OPER 6) and a card sale.
      {"1100", "PAR1", "CLI0001", "0", "0", dtIni, dtFin, "30,00", "2"},
      {"1110", "MC001", periodo + "01", "30,00", "2", informante},
      Transacao("1", "10,00", "6", "", "0"),
      Destino("1", kUf, kMunicipio, informante),
      Transacao("2", "20,00", "1", "", ""),
      Destino("2", kUf, kMunicipio, informante),
      // CLI0002 (CPF, exempt through a TIPO_TECN 1 means) without a partner,
      // liquidated by the 0002's root and sent to another UF.
      {"1100", "", "CLI0002", "0", "0", dtIni, dtFin, "40,00", "1"},
      {"1110", "MC001", periodo + "02", "40,00", "1", liquidante},
      Transacao("3", "40,00", "6", "", "0"),
      Destino("3", "RJ", niteroi, informante),
      // A cancellation of the month before, with its destination.
      {"1200", "", "CLI0001", "MC001", "NSU9", "AUT9", "TRX9", anterior + "15", dtIni, "1", "10,00", "5,00", "1", "",
       ""},
      {"1220", kUf, "", CompletarCNPJ("889990000001"), "", "", "PED9"},
      // Consolidated lines of CLI0001 through an account-type means: a PIX of
      // the partner, a sale without partner and a non-dynamic PIX of a
      // legal entity without partner.
      {"1500", "PAR1", "CLI0001", "1", "0", periodo, "50,00", "5", "MC002", "6", "", "0"},
      {"1500", "", "CLI0001", "0", "0", periodo, "60,00", "6", "MC002", "3", "", ""},
      {"1500", "", "CLI0001", "1", "0", periodo, "70,00", "7", "MC002", "6", "0", "1"},
      {"1600", "", "CLI0001", anterior, "5,00", "3", "MC002", "1", "", ""},
  };
  c.InserirRegistro(c.IndiceLinha("0005", 1), {"0002", liquidante, "0", "0"});
  for (const Registro& r : bloco0) c.InserirRegistro(c.IndiceLinha("0990", 1), r);
  for (const Registro& r : bloco1) c.InserirRegistro(c.IndiceLinha("1990", 1), r);
  c.Recontar();
  return c;
}

ConstrutorDIMP ConstruirAutorizacoesRCAD(std::int64_t agora) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(agora, 6);
  const std::string dtIni = c.Campo("0000", 1, 7);
  const std::string dtFin = c.Campo("0000", 1, 8);
  // The base's 0600 (kind 1) stays; a second kind 1 and a kind 2 before it,
  // so that the lines come out in CNPJ order within each kind.
  c.InserirRegistro(c.IndiceLinha("0600", 1),
                    {"0600", "2", CompletarCNPJ("778889990001"), "0", "Outra Autorizada", "Rua E, 5", kCep,
                     kMunicipio, kUf, "Bruno Reis", "11955554444", "bruno@exemplo.com.br", dtIni, dtFin});
  c.InserirRegistro(c.IndiceLinha("0600", 1),
                    {"0600", "1", CompletarCNPJ("888990000001"), "0", "Terceira Autorizada", "Rua F, 6", kCep,
                     kMunicipio, kUf, "Carla Dias", "11944443333", "carla@exemplo.com.br", dtIni, ""});
  c.Recontar();
  return c;
}
