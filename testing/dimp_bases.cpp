// The finalidade bases and the code sequences of the DIMP file builder.
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>

#include "testing/dimp_construtor.h"

namespace {

constexpr const char* kMunicipio = "3550308";
constexpr const char* kCep = "01001000";
constexpr const char* kUf = "SP";
constexpr const char* kCnpjInformante = "112223330001";  // base of the informant's CNPJ

// ContarSequencia counts only lines whose code is in this set; a test's made-up code can stand in
// a file without changing the totals.
const std::set<std::string, std::less<>>& CodigosConhecidos() {
  static const std::set<std::string, std::less<>> codigos = {
      "0000", "0001", "0002", "0005", "0006", "0100", "0105", "0109", "0200", "0201",
      "0209", "0300", "0600", "0700", "0990", "1001", "1100", "1110", "1115", "1120",
      "1200", "1220", "1500", "1600", "1990", "9001", "9900", "9990", "9999"};
  return codigos;
}

// Years divisible by 100 are leap years only when 400 divides them too: February has 29 days in
// 2024 and 2000 but 28 in 1900. mes must be 1 to 12, since it indexes the table.
int DiasDoMes(int ano, int mes) {
  static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  return mes == 2 && bissexto ? 29 : kDias[mes - 1];
}

std::string Texto2(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// Works on whole cents to avoid rounding, with a comma as the decimal mark: 1005 gives "10,05".
// centavos must not be negative, because the remainder would carry its own sign.
std::string Dinheiro(std::int64_t centavos) {
  char b[64];
  std::snprintf(b, sizeof b, "%lld,%02lld", static_cast<long long>(centavos / 100),
                static_cast<long long>(centavos % 100));
  return b;
}

// The month before periodo (AAAAMM).
std::string MesAnterior(const std::string& periodo) {
  // January wraps to December of the year before: "202401" gives "202312".
  int ano = std::stoi(periodo.substr(0, 4)), mes = std::stoi(periodo.substr(4, 2));
  if (--mes == 0) {
    mes = 12;
    --ano;
  }
  return std::to_string(ano) + Texto2(mes);
}

// "202402" gives "20240229".
std::string UltimoDia(const std::string& periodo) {
  return periodo + Texto2(DiasDoMes(std::stoi(periodo.substr(0, 4)), std::stoi(periodo.substr(4, 2))));
}

}  // namespace

// Returns the fields of one default record, the code first. The defaults refer to each other, so a
// sequence built from them hangs together: client CLI0001 of 0100 and terminal MC001 of 0200
// reappear in the block 1 records. extras reach only the flag of 0001, 1001 and 9001 and the value
// and count of 1100; other codes ignore them.
std::vector<std::string> ConstrutorDIMP::LinhaPadrao(std::string_view codigo, int finalidade,
                                                     const std::vector<std::string>& extras) const {
  // An extra that is present but empty still replaces the default; only a missing one falls back
  // to it.
  const auto extra = [&](std::size_t i, const char* padrao) {
    return i < extras.size() ? extras[i] : std::string(padrao);
  };
  const std::string c(codigo);
  const std::string cliente = "CLI0001";
  if (c == "0000") {
    // A negative finalidade leaves the field empty, which lets a test produce a header without it.
    return {c, "10", finalidade < 0 ? "" : std::to_string(finalidade), kUf, CompletarCNPJ(kCnpjInformante),
            "Instituição de Pagamento Exemplo", dt_ini_, dt_fin_, "2", mes_val_};
  }
  if (c == "0001" || c == "1001" || c == "9001") return {c, extra(0, "1")};
  if (c == "0002") return {c, CompletarCNPJ("998887770001"), "0", "0"};
  if (c == "0005") {
    return {c, "Pagamentos Exemplo", "Avenida Paulista, 1000", kCep, kMunicipio, kUf, "José da Silva",
            "11999990000", "contato@exemplo.com.br"};
  }
  if (c == "0006") return {c, "Maria Técnica", "11999998888", "suporte@exemplo.com.br"};
  if (c == "0100") {
    return {c, cliente, CompletarCNPJ("100000000001"), "", "Loja Número 1", "Rua das Flores, 10", kCep, kMunicipio,
            kUf, "Responsável Exemplo", "11988887777", "", "20200115", "0"};
  }
  if (c == "0105") return {c, CompletarCNPJ("223334440001"), "VAN Exemplo", "1", "10,00"};
  if (c == "0109") return {c, CompletarCNPJ("334445550001"), "1", "10,00"};
  if (c == "0200") return {c, "MC001", "LOG00001", "1", "0", "Marca", "0", ""};
  if (c == "0201") return {c, cliente};
  if (c == "0209") {
    return {c, CompletarCNPJ("445556660001"), "White Label Exemplo", "Rua B, 2", kCep, kMunicipio, kUf, "", "", ""};
  }
  if (c == "0300") {
    return {c, "PAR1", CompletarCNPJ("556667770001"), "Parceira Exemplo", "Rua C, 3", kCep, kMunicipio, kUf,
            "", "", ""};
  }
  if (c == "0600") {
    return {c, "1", CompletarCNPJ("667778880001"), "1", "Autorizada Exemplo", "Rua D, 4", kCep, kMunicipio, kUf,
            "Ana Souza", "11977776666", "ana@exemplo.com.br", dt_ini_, ""};
  }
  if (c == "0700") return {c, "PROC-2024-001"};
  if (c == "0990" || c == "1990" || c == "9990" || c == "9999") return {c, "0"};
  if (c == "1100") {
    // The default value and count agree with one default 1110 and one default 1115, both of 10,00.
    return {c, "", cliente, "0", "0", dt_ini_, dt_fin_, extra(0, "10,00"), extra(1, "1")};
  }
  if (c == "1110") return {c, "MC001", periodo_ + "01", "10,00", "1", CompletarCNPJ(kCnpjInformante)};
  if (c == "1115") return {c, "NSU1", "AUT1", "TRX1", "0", "1", "123456", "10,00", "1", "", "", ""};
  if (c == "1120") {
    return {c, kUf, "", "", "", "DEST1", "", "", "", CompletarCNPJ(kCnpjInformante), "PED1", "", "SELLER1", kMunicipio};
  }
  if (c == "1200") {
    return {c, "", cliente, "MC001", "", "AUT1", "TRX1", dt_ini_, dt_ini_, "1", "10,00", "10,00", "1", "", ""};
  }
  if (c == "1220") return {c, kUf, "", "", "", "", "PED1"};
  if (c == "1500") return {c, "", cliente, "0", "0", periodo_, "10,00", "1", "MC001", "1", "", ""};
  if (c == "1600") return {c, "", cliente, periodo_, "10,00", "1", "MC001", "1", "", ""};
  if (c == "9900") return {c, "0000", "1"};
  return {c};  // unknown: the code alone
}

// Fills the count fields of the closing records in two passes, since 9990 and 9999 also count
// lines that come after 9990. The closing lines count themselves: 0000, 0001 and 0990 alone give
// 0990 the value 3.
void ConstrutorDIMP::ContarSequencia() {
  std::int64_t bloco0 = 0, bloco1 = 0, bloco9 = 0, total = 0;
  for (const Linha& l : linhas_) {
    // Raw lines, lines without fields and unknown codes add to no total.
    if (l.eh_bruta || l.campos.empty() || CodigosConhecidos().count(l.campos[0]) == 0) continue;
    ++total;
    const char b = l.campos[0][0];
    if (b == '0') ++bloco0;
    if (b == '1') ++bloco1;
    if (b == '9') ++bloco9;
  }
  for (Linha& l : linhas_) {
    // A line without a second field has nowhere to hold a count and is left as it is.
    if (l.eh_bruta || l.campos.size() < 2) continue;
    const std::string& t = l.campos[0];
    if (t == "0990") l.campos[1] = std::to_string(bloco0);
    if (t == "1990") l.campos[1] = std::to_string(bloco1);
    if (t == "9990") l.campos[1] = std::to_string(bloco9);
    if (t == "9999") l.campos[1] = std::to_string(total);
  }
}

// Each item is a code with optional extras after colons: "1100:25,00:2" makes an 1100 of value
// 25,00 and count 2. An empty part is kept, so "1100::3" gives an empty value rather than the
// default.
ConstrutorDIMP ConstrutorDIMP::Sequencia(std::int64_t agora, int finalidade, const std::vector<std::string>& codigos) {
  ConstrutorDIMP c(agora);
  for (const std::string& item : codigos) {
    std::vector<std::string> partes;
    std::size_t inicio = 0;
    for (;;) {
      const std::size_t sep = item.find(':', inicio);
      partes.push_back(item.substr(inicio, sep == std::string::npos ? std::string::npos : sep - inicio));
      if (sep == std::string::npos) break;
      inicio = sep + 1;
    }
    const std::string codigo = partes[0];
    // With the code removed, the first extra sits at index 0, where LinhaPadrao looks for it.
    partes.erase(partes.begin());
    c.Adicionar(c.LinhaPadrao(codigo, finalidade, partes));
  }
  // Runs once all lines are in, because the totals depend on the whole sequence.
  c.ContarSequencia();
  return c;
}

// Builds a complete file for one finalidade, with values that add up from 1115 through 1110 to
// 1100. An unsupported finalidade throws; 4 is delegated to Zerado, and 6 returns early with a
// block 1 that holds no records.
ConstrutorDIMP ConstrutorDIMP::BaseFinalidade(std::int64_t agora, int f) {
  static constexpr int kFinalidades[] = {1, 2, 3, 4, 5, 6, 9};
  bool conhecida = false;
  for (const int k : kFinalidades) conhecida = conhecida || k == f;
  if (!conhecida) throw std::invalid_argument("finalidade sem base");
  if (f == 4) return Zerado(agora);

  ConstrutorDIMP c(agora);
  struct Mes {
    std::string ini, fin;
  };
  std::vector<Mes> meses = {{c.dt_ini_, c.dt_fin_}};
  if (f == 3) {
    // Two months, beginning on the 15th.
    const std::string anterior = MesAnterior(c.periodo_);
    // Inserted in front to keep the months in date order, as the header takes its start from the
    // first and its end from the last. For period 202405 the earlier month runs from 20240415 to
    // 20240430.
    meses.insert(meses.begin(), Mes{anterior + "15", UltimoDia(anterior)});
  }
  // Written out here because LinhaPadrao would use the single period's dates, too short for the
  // two months of finalidade 3.
  c.Adicionar({"0000", "10", std::to_string(f), kUf, CompletarCNPJ(kCnpjInformante), "Instituição de Pagamento Exemplo",
               meses.front().ini, meses.back().fin, "2", c.mes_val_});
  c.Adicionar({"0001", "1"});
  c.Adicionar(c.LinhaPadrao("0005", f, {}));
  c.Adicionar(c.LinhaPadrao("0006", f, {}));
  if (f == 6) {
    c.Adicionar(c.LinhaPadrao("0600", f, {}));
    c.Adicionar({"0990", "0"});
    c.Adicionar({"1001", "0"});
    c.Adicionar({"1990", "0"});
    c.Fechamento();
    return c;
  }
  const std::vector<std::string> clientes = {"CLI0001", "CLI0002"};
  for (std::size_t i = 0; i < clientes.size(); ++i) {
    // A finalidade 3 file names one beneficiary: its clients share the CNPJ.
    const bool cnpj = f == 3 || i % 2 == 0;
    // Exactly one of the two identity fields is filled, and the responsible person goes only with
    // a CNPJ. Outside finalidade 3, CLI0001 gets the CNPJ and CLI0002 the CPF.
    c.Adicionar({"0100", clientes[i], cnpj ? CompletarCNPJ("100000000001") : "", cnpj ? "" : CompletarCPF("123456780"),
                 "Loja Número " + std::to_string(i + 1), "Rua das Flores, 10", kCep, kMunicipio, kUf,
                 cnpj ? "Responsável Exemplo" : "", "11988887777", "", "20200115", "0"});
    if (f == 9) c.Adicionar(c.LinhaPadrao("0109", f, {}));
  }
  c.Adicionar(c.LinhaPadrao("0200", f, {}));
  if (f == 3) c.Adicionar(c.LinhaPadrao("0700", f, {}));
  c.Adicionar({"0990", "0"});
  c.Adicionar({"1001", "1"});
  const std::string cnpj_liq = CompletarCNPJ(kCnpjInformante);
  // Never reset between clients, months or days, so each transaction value is unique in the file
  // and can serve as its identifier below.
  int seq = 0;
  for (const std::string& cliente : clientes) {
    for (const Mes& mes : meses) {
      constexpr int kDias = 2, kTransacoes = 2;
      // The values are drawn before anything is written, because the 1100 line comes first and
      // needs their total. The first client's first month gets 1001 to 1004 cents, so its 1100
      // shows 40,10 and 4 transactions.
      std::vector<std::vector<std::int64_t>> valores(kDias);
      std::int64_t total = 0;
      for (int d = 0; d < kDias; ++d) {
        for (int t = 0; t < kTransacoes; ++t) {
          const std::int64_t v = 1000 + (++seq);
          valores[static_cast<std::size_t>(d)].push_back(v);
          total += v;
        }
      }
      c.Adicionar({"1100", "", cliente, "0", "0", mes.ini, mes.fin, Dinheiro(total), std::to_string(kDias * kTransacoes)});
      // The day is read from the start date, so a month that begins on the 15th gets movements on
      // the 15th and 16th, inside its own range.
      const int dia0 = std::stoi(mes.ini.substr(6, 2));
      for (int d = 0; d < kDias; ++d) {
        std::int64_t soma = 0;
        for (const std::int64_t v : valores[static_cast<std::size_t>(d)]) soma += v;
        // The day's sum has to match the 1115 lines that follow: 1001 + 1002 gives 20,03 and 1003
        // + 1004 gives 20,07, together the 40,10 of the 1100.
        c.Adicionar({"1110", "MC001", mes.ini.substr(0, 6) + Texto2(dia0 + d), Dinheiro(soma),
                     std::to_string(kTransacoes), cnpj_liq});
        for (const std::int64_t v : valores[static_cast<std::size_t>(d)]) {
          const std::string id = std::to_string(v);
          // Each 1115 is followed directly by its own 1120, and both carry the same number: value
          // 1001 gives NSU1001, DEST1001 and PED1001.
          c.Adicionar({"1115", "NSU" + id, "AUT" + id, "TRX" + id, "0", "1", "123456", Dinheiro(v), "1", "", "", ""});
          c.Adicionar({"1120", kUf, "", "", "", "DEST" + id, "", "", "", cnpj_liq, "PED" + id, "", "SELLER1",
                       kMunicipio});
        }
      }
    }
  }
  c.Adicionar({"1990", "0"});
  c.Fechamento();
  return c;
}
