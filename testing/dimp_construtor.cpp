/*
 * Builds DIMP test files in two ways. ConstrutorDIMP keeps the lines in memory, so a test can
 * build a file, change single fields or lines, call Recontar to bring the counts back in step, and
 * then take the text or save it. The large files go through FluxoDIMP instead, which buffers,
 * counts and writes lines as they come and keeps none of them; there a ConstrutorDIMP supplies
 * only the dates and header lines. In both, the closing records are derived from the lines already
 * added, so they have to come last.
 */
#include "testing/dimp_construtor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>

#include "platform/copia_arquivo.h"

namespace {

constexpr const char* kMunicipio = "3550308";  // in the municipality table writer's rows
constexpr const char* kCep = "01001000";
constexpr const char* kUf = "SP";
// The informant's CNPJ base; its root is also the liquidator of the 1110 lines.
constexpr const char* kCnpjInformante = "112223330001";

int DiasNoMes(int ano, int mes) {
  static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  return mes == 2 && bissexto ? 29 : kDias[mes - 1];
}

// The attribute makes the compiler check the arguments against the format, which plain varargs
// would not get.
std::string Numero(const char* formato, ...) __attribute__((format(printf, 1, 2)));
std::string Numero(const char* formato, ...) {
  char buffer[128];
  va_list args;
  va_start(args, formato);
  // Text beyond 127 characters is cut, so this suits only short codes and names.
  std::vsnprintf(buffer, sizeof buffer, formato, args);
  va_end(args);
  return buffer;
}

// Takes an amount of zero or more, since the remainder would carry its own minus sign. The
// two-digit padding turns 1005 into 10,05.
std::string Dinheiro(std::int64_t centavos) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%lld,%02lld", static_cast<long long>(centavos / 100),
                static_cast<long long>(centavos % 100));
  return buffer;
}

// Mod-11 check digit over texto with weights from primeiro down to 2, then 9 again.
char DigitoModulo11(std::string_view texto, int primeiro) {
  int soma = 0, peso = primeiro;
  for (const char c : texto) {
    soma += (c - '0') * peso;
    peso = peso == 2 ? 9 : peso - 1;
  }
  const int r = soma % 11;
  // Remainders 0 and 1 both give digit 0, because 11 - r would be 11 or 10 and not fit in one
  // character.
  return static_cast<char>('0' + (r < 2 ? 0 : 11 - r));
}

// The plain write, not the file seam a test may have set for the code it tests.
void EscreverTudo(int fd, const std::string& dados) {
  if (GravarTudoCom(::write, fd, dados.data(), dados.size()) != 0) {
    throw std::runtime_error("falha ao gravar o arquivo DIMP");
  }
}

// Each field is closed by a bar and the line also opens with one: the fields 1100, empty and CLI1
// give |1100||CLI1|. The line end is left to the caller.
std::string Juntar(const std::vector<std::string>& campos) {
  std::string s = "|";
  for (const std::string& c : campos) {
    s += c;
    s += '|';
  }
  return s;
}

// Streams a large DIMP file in writes of about 1 MiB, counting its lines by
// type and block, and closes it with the 1990 and block-9 records those counts
// imply.
class FluxoDIMP {
 public:
  explicit FluxoDIMP(const std::string& caminho)
      : fd_(open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640)) {
    if (fd_ < 0) throw std::runtime_error("não conseguiu criar " + caminho);
    buffer_.reserve(kTamBuffer);
  }
  // Acts only when Encerrar did not finish, as after an exception; what is still buffered is not
  // written.
  ~FluxoDIMP() {
    if (fd_ >= 0) close(fd_);
  }
  // The object owns its descriptor, and a copy would close it twice.
  FluxoDIMP(const FluxoDIMP&) = delete;
  FluxoDIMP& operator=(const FluxoDIMP&) = delete;

  // campos[0] must hold the record code; its first character decides the block counted.
  void Linha(const std::vector<std::string>& campos) {
    buffer_ += Juntar(campos);
    buffer_ += "\r\n";
    ++por_tipo_[campos[0]];
    ++total_;
    if (campos[0][0] == '0') ++bloco0_;
    if (campos[0][0] == '1') ++bloco1_;
    if (buffer_.size() >= kTamBuffer - 512) {
      EscreverTudo(fd_, buffer_);
      buffer_.clear();
    }
  }
  // Counts the lines so far, so a caller writing the 0990 adds one for that line itself.
  std::int64_t Bloco0() const { return bloco0_; }

  // Writes 1990, 9001, the 9900 counts, 9990 and 9999; returns the file's lines.
  std::int64_t Encerrar() {
    // The argument is built before Linha counts this line, hence the extra one.
    Linha({"1990", std::to_string(bloco1_ + 1)});
    Linha({"9001", "1"});
    por_tipo_["9990"] = 1;
    por_tipo_["9999"] = 1;
    // Creates the entry first, so that size() on the next line includes 9900 among the types.
    por_tipo_["9900"] = 0;
    por_tipo_["9900"] = static_cast<std::int64_t>(por_tipo_.size());
    const auto tipos = por_tipo_;
    for (const auto& [tipo, qtd] : tipos) {
      // These lines skip Linha so that the type counts stay as they were listed; total_ must
      // therefore be raised by hand after each one.
      buffer_ += Juntar({"9900", tipo, std::to_string(qtd)}) + "\r\n";
      ++total_;
    }
    // The 3 covers 9001, 9990 and 9999. GravarFluxo yields 12 types up to 9001, so 15 lines of
    // 9900 and a block count of 18.
    buffer_ += Juntar({"9990", std::to_string(static_cast<std::int64_t>(tipos.size()) + 3)}) + "\r\n";
    ++total_;
    buffer_ += Juntar({"9999", std::to_string(total_ + 1)}) + "\r\n";
    ++total_;
    EscreverTudo(fd_, buffer_);
    close(fd_);
    fd_ = -1;
    return total_;
  }

 private:
  static constexpr std::size_t kTamBuffer = 1 << 20;
  int fd_;
  std::string buffer_;
  std::map<std::string, std::int64_t> por_tipo_;
  std::int64_t total_ = 0, bloco0_ = 0, bloco1_ = 0;
};

}  // namespace

// The second digit runs over 13 characters, the first digit included, so its weights start at 6
// instead of 5. For 112223330001 the sums are 102 and 120, with remainders 3 and 10, which gives
// the digits 81.
std::string CompletarCNPJ(std::string_view base12) {
  std::string s(base12.substr(0, 12));
  s += DigitoModulo11(s, 5);
  s += DigitoModulo11(s, 6);
  return s;
}

std::string CompletarCPF(std::string_view base9) {
  std::string s(base9.substr(0, 9));
  for (int k = 0; k < 2; ++k) {
    // The first weight follows the length, 10 for nine digits and 11 for ten, and falls to 2
    // without wrapping. For 123456781 the sums are 194 and 239, with remainders 7 and 8, so the
    // digits are 43.
    int soma = 0, peso = static_cast<int>(s.size()) + 1;
    for (const char c : s) soma += (c - '0') * peso--;
    const int r = soma % 11;
    s += static_cast<char>('0' + (r < 2 ? 0 : 11 - r));
  }
  return s;
}

// base6 needs at least six digits, as the loop reads them by index. For 355030 the weighted digits
// are 3, 1, 5, 0, 3 and 0; their sum of 12 leaves 2, and the check digit is 8.
std::string CompletarMunicipio(std::string_view base6) {
  std::string s(base6.substr(0, 6));
  int soma = 0;
  for (int i = 0; i < 6; ++i) {
    int p = (s[i] - '0') * (i % 2 == 0 ? 1 : 2);
    // Taking 9 away equals adding the two digits of the product: 5 x 2 = 10 becomes 1.
    if (p >= 10) p -= 9;
    soma += p;
  }
  const int r = soma % 10;
  s += static_cast<char>('0' + (r == 0 ? 0 : 10 - r));
  return s;
}

// Fixes the dates for the whole life of the object. With a local clock in January 2024, mes_val_
// is 202401 and the period is 202312, from 20231201 to 20231231.
ConstrutorDIMP::ConstrutorDIMP(std::int64_t agora) {
  std::tm tm{};
  const time_t t = static_cast<time_t>(agora);
  localtime_r(&t, &tm);
  const int ano = tm.tm_year + 1900, mes = tm.tm_mon + 1;
  const int ano_p = mes == 1 ? ano - 1 : ano, mes_p = mes == 1 ? 12 : mes - 1;
  mes_val_ = Numero("%04d%02d", ano, mes);
  periodo_ = Numero("%04d%02d", ano_p, mes_p);
  dt_ini_ = periodo_ + "01";
  dt_fin_ = periodo_ + Numero("%02d", DiasNoMes(ano_p, mes_p));
}

void ConstrutorDIMP::Adicionar(std::vector<std::string> campos) {
  Linha l;
  l.campos = std::move(campos);
  linhas_.push_back(std::move(l));
}

void ConstrutorDIMP::Cabecalho(bool zerado) {
  Adicionar({"0000", "10", zerado ? "4" : "1", kUf, CompletarCNPJ(kCnpjInformante),
             "Instituição de Pagamento Exemplo", dt_ini_, dt_fin_, "2", mes_val_});
  Adicionar({"0001", "1"});
  Adicionar({"0005", "Pagamentos Exemplo", "Avenida Paulista, 1000", kCep, kMunicipio, kUf,
             "José da Silva", "11999990000", "contato@exemplo.com.br"});
}

// Call it once all other lines are in place: it adds only the 9001 and leaves the remaining
// closing lines to Recontar.
void ConstrutorDIMP::Fechamento() {
  Adicionar({"9001", "1"});
  Recontar();
}

// Can be called any number of times, because the old 9900, 9990 and 9999 records are dropped
// before new ones are appended at the end. Values or line ends that a test set on those records
// are lost with them. Raw lines stay where they are and count in no type or block, only in the
// 9999 total.
void ConstrutorDIMP::Recontar() {
  // Drop the counted closing lines and write them again from what is there.
  std::vector<Linha> corpo;
  for (Linha& l : linhas_) {
    if (!l.eh_bruta && !l.campos.empty() &&
        (l.campos[0] == "9900" || l.campos[0] == "9990" || l.campos[0] == "9999")) {
      continue;
    }
    corpo.push_back(std::move(l));
  }
  linhas_ = std::move(corpo);
  std::map<std::string, std::int64_t> por_tipo;
  std::int64_t bloco0 = 0, bloco1 = 0, bloco9 = 0;
  for (const Linha& l : linhas_) {
    if (l.eh_bruta || l.campos.empty()) continue;
    ++por_tipo[l.campos[0]];
  }
  for (Linha& l : linhas_) {
    if (l.eh_bruta || l.campos.empty()) continue;
    const char b = l.campos[0][0];
    if (b == '0') ++bloco0;
    if (b == '1') ++bloco1;
    if (b == '9') ++bloco9;
  }
  for (Linha& l : linhas_) {
    if (l.eh_bruta || l.campos.size() < 2) continue;
    // The count includes the 0990 itself, which is already in the list, so nothing is added here
    // as the streams do. This also replaces the 0 the builders put in as a placeholder.
    if (l.campos[0] == "0990") l.campos[1] = std::to_string(bloco0);
    if (l.campos[0] == "1990") l.campos[1] = std::to_string(bloco1);
  }
  por_tipo["9990"] = 1;
  por_tipo["9999"] = 1;
  por_tipo["9900"] = 0;
  por_tipo["9900"] = static_cast<std::int64_t>(por_tipo.size());
  for (const auto& [tipo, qtd] : por_tipo) Adicionar({"9900", tipo, std::to_string(qtd)});
  // bloco9 holds the block-9 records that survived the purge, normally just 9001, and the 2 covers
  // 9990 and 9999. The zerado file has 7 types before the closing ones, hence 10 lines of 9900 and
  // a count of 13.
  const std::int64_t linhas_bloco9 = bloco9 + static_cast<std::int64_t>(por_tipo.size()) + 2;
  Adicionar({"9990", std::to_string(linhas_bloco9)});
  // The 9990 is already in the list, so only this line is missing from the size. In the zerado
  // file that is 18 + 1 = 19.
  Adicionar({"9999", std::to_string(linhas_.size() + 1)});
}

ConstrutorDIMP ConstrutorDIMP::Zerado(std::int64_t agora) {
  ConstrutorDIMP c(agora);
  c.Cabecalho(true);
  c.Adicionar({"0990", "0"});
  c.Adicionar({"1001", "0"});
  c.Adicionar({"1990", "0"});
  c.Fechamento();
  return c;
}

ConstrutorDIMP ConstrutorDIMP::ComMovimento(std::int64_t agora, const MovimentoDIMP& m) {
  ConstrutorDIMP c(agora);
  c.Cabecalho(false);
  std::vector<std::string> clientes;
  for (int i = 0; i < m.clientes; ++i) {
    const std::string codigo = Numero("CLI%04d", i + 1);
    clientes.push_back(codigo);
    const bool cnpj = i % 2 == 0;
    c.Adicionar({"0100", codigo, cnpj ? CompletarCNPJ(Numero("%08d0001", 10000000 + i)) : "",
                 cnpj ? "" : CompletarCPF(Numero("%09d", 123456780 + i)), Numero("Loja Número %d", i + 1),
                 "Rua das Flores, 10", kCep, kMunicipio, kUf, cnpj ? "Responsável Exemplo" : "", "11988887777", "",
                 "20200115", "0"});
  }
  std::vector<std::string> meios;
  for (int i = 0; i < m.meios_captura; ++i) {
    const std::string codigo = Numero("MC%03d", i + 1);
    meios.push_back(codigo);
    c.Adicionar({"0200", codigo, Numero("LOG%05d", i + 1), "1", "0", "Marca", "0", ""});
  }
  c.Adicionar({"0990", "0"});
  c.Adicionar({"1001", "1"});
  // periodo_ is year then month as six digits, so the two pieces can be cut out by position.
  const int dias = DiasNoMes(std::stoi(c.periodo_.substr(0, 4)), std::stoi(c.periodo_.substr(4, 2)));
  std::int64_t nsu = 1;
  for (std::size_t ci = 0; ci < clientes.size(); ++ci) {
    // Each 1115 is worth 10,00 + its number in cents, so the sums differ per group.
    std::vector<std::vector<std::int64_t>> valores(m.dias_por_cliente);
    std::int64_t total = 0, qtd = 0;
    for (int d = 0; d < m.dias_por_cliente; ++d) {
      for (int t = 0; t < m.transacoes_por_dia; ++t) {
        const std::int64_t v = 1000 + nsu + t;
        valores[d].push_back(v);
        total += v;
        ++qtd;
      }
      // nsu runs on across days and clients. With the default movement the first client gets 1001
      // to 1004, a total of 40,10, and the second starts at 1005.
      nsu += m.transacoes_por_dia;
    }
    c.Adicionar({"1100", "", clientes[ci], "0", "0", c.dt_ini_, c.dt_fin_, Dinheiro(total), std::to_string(qtd)});
    std::int64_t seq = 0;
    for (int d = 0; d < m.dias_por_cliente; ++d) {
      std::int64_t soma = 0;
      for (const std::int64_t v : valores[d]) soma += v;
      // The means are taken in turn by day, starting over for each client; with no means at all
      // the field stays empty.
      c.Adicionar({"1110", meios.empty() ? "" : meios[static_cast<std::size_t>(d) % meios.size()],
                   c.periodo_ + Numero("%02d", d % dias + 1), Dinheiro(soma), std::to_string(valores[d].size()),
                   CompletarCNPJ(kCnpjInformante)});
      for (const std::int64_t v : valores[d]) {
        // seq is not reset per day, so client number and seq together give an id that is unique in
        // the file.
        ++seq;
        const std::string id = Numero("%d-%d", static_cast<int>(ci) + 1, static_cast<int>(seq));
        c.Adicionar({"1115", "NSU" + id, "AUT" + id, "TRX" + id, "0", "1", "123456", Dinheiro(v), "1", "", "", ""});
        if (m.destinos) {
          c.Adicionar({"1120", kUf, "", "", "", "DEST" + id, "", "", "", CompletarCNPJ(kCnpjInformante), "PED" + id, "",
                       "SELLER1", kMunicipio});
        }
      }
    }
  }
  c.Adicionar({"1990", "0"});
  c.Fechamento();
  return c;
}

int ConstrutorDIMP::Quantidade(std::string_view tipo) const {
  int n = 0;
  for (const Linha& l : linhas_) {
    if (!l.eh_bruta && !l.campos.empty() && l.campos[0] == tipo) ++n;
  }
  return n;
}

// The counter rises only on lines of the wanted type, since the earlier conditions cut the test
// short. An n below 1 matches nothing and gives npos.
std::size_t ConstrutorDIMP::IndiceLinha(std::string_view tipo, int n) const {
  int visto = 0;
  for (std::size_t i = 0; i < linhas_.size(); ++i) {
    const Linha& l = linhas_[i];
    if (!l.eh_bruta && !l.campos.empty() && l.campos[0] == tipo && ++visto == n) return i;
  }
  return std::string::npos;
}

std::string ConstrutorDIMP::Campo(std::string_view tipo, int n, int k) const {
  const std::size_t i = IndiceLinha(tipo, n);
  if (i == std::string::npos || k < 1 || static_cast<std::size_t>(k) > linhas_[i].campos.size()) {
    throw std::out_of_range("campo inexistente");
  }
  return linhas_[i].campos[static_cast<std::size_t>(k) - 1];
}

// A field past the end extends the record, with empty fields filling the gap. No count is
// refreshed, so changing field 1, the record code, calls for Recontar if the totals should still
// agree.
void ConstrutorDIMP::DefinirCampo(std::string_view tipo, int n, int k, std::string valor) {
  const std::size_t i = IndiceLinha(tipo, n);
  if (i == std::string::npos || k < 1) throw std::out_of_range("registro inexistente");
  auto& campos = linhas_[i].campos;
  if (static_cast<std::size_t>(k) > campos.size()) campos.resize(static_cast<std::size_t>(k));
  campos[static_cast<std::size_t>(k) - 1] = std::move(valor);
}

// indice may equal the number of lines, which appends, but must not exceed it. Lines from there on
// move up by one, so indexes taken earlier no longer fit.
void ConstrutorDIMP::InserirLinha(std::size_t indice, std::string bruta) {
  Linha l;
  l.eh_bruta = true;
  l.bruta = std::move(bruta);
  linhas_.insert(linhas_.begin() + static_cast<std::ptrdiff_t>(indice), std::move(l));
}

void ConstrutorDIMP::InserirRegistro(std::size_t indice, std::vector<std::string> campos) {
  Linha l;
  l.campos = std::move(campos);
  linhas_.insert(linhas_.begin() + static_cast<std::ptrdiff_t>(indice), std::move(l));
}

// indice must name an existing line, as erase does no check. The counts stay as they were until
// Recontar, which lets a test keep a mismatch on purpose.
void ConstrutorDIMP::RemoverLinha(std::size_t indice) {
  linhas_.erase(linhas_.begin() + static_cast<std::ptrdiff_t>(indice));
}

// Keeps the line's position and its line end. The fields are cleared, so lookups by type no longer
// find it; an indice out of range throws.
void ConstrutorDIMP::SubstituirLinha(std::size_t indice, std::string bruta) {
  Linha& l = linhas_.at(indice);
  l.eh_bruta = true;
  l.campos.clear();
  l.bruta = std::move(bruta);
}

void ConstrutorDIMP::DefinirFimLinha(std::size_t indice, std::string fim) { linhas_.at(indice).fim = std::move(fim); }

// These bytes go out after the last line exactly as given, with no line end added, and Recontar
// does not count them.
void ConstrutorDIMP::AcrescentarAposFim(std::string bruta) { apos_fim_.push_back(std::move(bruta)); }

std::string ConstrutorDIMP::Texto() const {
  std::string s;
  for (const Linha& l : linhas_) {
    s += l.eh_bruta ? l.bruta : Juntar(l.campos);
    s += l.fim;
  }
  for (const std::string& b : apos_fim_) s += b;
  return s;
}

// Creates the file or empties an existing one, then writes the whole text in one go.
void ConstrutorDIMP::Gravar(const std::string& caminho) const {
  const int fd = open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) throw std::runtime_error("não conseguiu criar " + caminho);
  EscreverTudo(fd, Texto());
  close(fd);
}

std::int64_t ConstrutorDIMP::GravarFluxo(const std::string& caminho, std::int64_t agora,
                                         std::int64_t linhas_minimas) {
  constexpr int kTransacoesPorDia = 500;
  ConstrutorDIMP c(agora);
  const int dias = DiasNoMes(std::stoi(c.periodo_.substr(0, 4)), std::stoi(c.periodo_.substr(4, 2)));
  // One 1100 plus, for each day, a 1110 and its 500 transactions: 15532 lines in a month of 31
  // days.
  const std::int64_t por_cliente = 1 + static_cast<std::int64_t>(dias) * (1 + kTransacoesPorDia);
  // The added client makes up for the division rounding down. A minimum of 100000 lines gives 6 +
  // 1 = 7 clients and 108724 group lines.
  const std::int64_t clientes = linhas_minimas / por_cliente + 1;

  FluxoDIMP fluxo(caminho);
  const auto linha = [&](const std::vector<std::string>& campos) { fluxo.Linha(campos); };
  c.Cabecalho(false);
  // The header lines pass through the stream as well, otherwise its counts would miss them.
  for (const Linha& l : c.linhas_) linha(l.campos);
  for (std::int64_t i = 0; i < clientes; ++i) {
    // The modulo keeps the number at eight digits, at most 89999999, so the base stays 12
    // characters long.
    linha({"0100", "CLI" + std::to_string(i + 1), CompletarCNPJ(Numero("%08d0001", 10000000 + static_cast<int>(i % 80000000))),
           "", "Loja", "Rua das Flores, 10", kCep, kMunicipio, kUf, "Responsável Exemplo", "11988887777", "", "20200115", "0"});
  }
  linha({"0200", "MC001", "LOG00001", "1", "0", "Marca", "0", ""});
  linha({"0990", std::to_string(fluxo.Bloco0() + 1)});
  linha({"1001", "1"});
  constexpr std::int64_t kValor = 1000;  // each 1115: 10,00
  const std::string cnpj_liq = CompletarCNPJ(kCnpjInformante);
  for (std::int64_t i = 0; i < clientes; ++i) {
    const std::string cliente = "CLI" + std::to_string(i + 1);
    linha({"1100", "", cliente, "0", "0", c.dt_ini_, c.dt_fin_, Dinheiro(kValor * kTransacoesPorDia * dias),
           std::to_string(static_cast<std::int64_t>(kTransacoesPorDia) * dias)});
    for (int d = 1; d <= dias; ++d) {
      linha({"1110", "MC001", c.periodo_ + Numero("%02d", d), Dinheiro(kValor * kTransacoesPorDia),
             std::to_string(kTransacoesPorDia), cnpj_liq});
      for (int t = 0; t < kTransacoesPorDia; ++t) {
        const std::string id = std::to_string(i) + "-" + std::to_string(d) + "-" + std::to_string(t);
        linha({"1115", "", "AUT" + id, "TRX" + id, "0", "1", "101010", Dinheiro(kValor), "1", "", "", ""});
      }
    }
  }
  return fluxo.Encerrar();
}

std::int64_t ConstrutorDIMP::GravarFluxoEscalado(const std::string& caminho, std::int64_t agora,
                                                 const EscalaDIMP& escala) {
  // Every month has at least 28 days, so day numbers up to this limit are valid in any period.
  constexpr int kMaxDias = 28;
  const std::int64_t clientes = escala.clientes_cnpj + escala.clientes_cpf;
  // Every capture means must be named by a 1110.
  const std::int64_t dias_1110 = escala.grupo_grande > 0 ? 1 + (clientes - 1) * escala.dias_por_1100
                                                         : clientes * escala.dias_por_1100;
  // Checked before the stream is opened, so a refused scale leaves an existing file untouched. The
  // client limit keeps 10000000 + i within the eight digits of the CNPJ base.
  if (escala.clientes_cnpj < 0 || escala.clientes_cpf < 0 || clientes < 1 || clientes > 80000000 ||
      escala.meios_captura < 1 || escala.dias_por_1100 < 1 || escala.dias_por_1100 > kMaxDias ||
      escala.transacoes_por_dia < 1 || escala.grupo_grande < 0 || escala.meios_captura > dias_1110) {
    throw std::invalid_argument("escala DIMP inválida");
  }
  ConstrutorDIMP c(agora);
  FluxoDIMP fluxo(caminho);
  const auto linha = [&](const std::vector<std::string>& campos) { fluxo.Linha(campos); };
  const auto codigo_cliente = [](std::int64_t i) { return "CLI" + std::to_string(i + 1); };
  const auto codigo_meio = [](std::int64_t i) { return "MC" + std::to_string(i + 1); };
  c.Cabecalho(false);
  for (const Linha& l : c.linhas_) linha(l.campos);
  for (std::int64_t i = 0; i < clientes; ++i) {
    // The first clientes_cnpj indexes get a CNPJ and the rest a CPF, whose base stays at nine
    // digits under the same client limit.
    const bool cnpj = i < escala.clientes_cnpj;
    linha({"0100", codigo_cliente(i), cnpj ? CompletarCNPJ(Numero("%08lld0001", 10000000LL + i)) : "",
           cnpj ? "" : CompletarCPF(Numero("%09lld", 100000000LL + i)), "Loja", "Rua das Flores, 10", kCep,
           kMunicipio, kUf, cnpj ? "Responsável Exemplo" : "", "11988887777", "", "20200115", "0"});
  }
  for (std::int64_t i = 0; i < escala.meios_captura; ++i) {
    linha({"0200", codigo_meio(i), "LOG00001", "1", "0", "Marca", "0", ""});
  }
  linha({"0990", std::to_string(fluxo.Bloco0() + 1)});
  linha({"1001", "1"});
  constexpr std::int64_t kValor = 1000;  // each 1115: 10,00
  const std::string cnpj_liq = CompletarCNPJ(kCnpjInformante);
  // Lives outside the group lambda so that the rotation carries on from one client to the next.
  // Restarting it per group would leave means unnamed whenever there are more of them than days in
  // a group.
  std::int64_t proximo_meio = 0;
  // Writes one 1100 with its days and transactions. Its totals use the same por_dia and dias as
  // the loops: 3 days of 2 transactions give 60,00 and 6.
  const auto grupo = [&](const std::string& cliente, int dias, std::int64_t por_dia, const std::string& prefixo) {
    linha({"1100", "", cliente, "0", "0", c.dt_ini_, c.dt_fin_, Dinheiro(kValor * por_dia * dias),
           std::to_string(por_dia * dias)});
    for (int d = 1; d <= dias; ++d) {
      linha({"1110", codigo_meio(proximo_meio), c.periodo_ + Numero("%02d", d), Dinheiro(kValor * por_dia),
             std::to_string(por_dia), cnpj_liq});
      proximo_meio = (proximo_meio + 1) % escala.meios_captura;
      for (std::int64_t t = 0; t < por_dia; ++t) {
        const std::string id = prefixo + std::to_string(d) + "-" + std::to_string(t);
        linha({"1115", "", "AUT" + id, "TRX" + id, "0", "1", "101010", Dinheiro(kValor), "1", "", "", ""});
      }
    }
  };
  for (std::int64_t i = 0; i < clientes; ++i) {
    // The client index leads each id, which keeps the AUT and TRX values of different groups
    // apart.
    const std::string prefixo = std::to_string(i) + "-";
    if (i == 0 && escala.grupo_grande > 0) {
      grupo(codigo_cliente(i), 1, escala.grupo_grande, prefixo);
    } else {
      grupo(codigo_cliente(i), escala.dias_por_1100, escala.transacoes_por_dia, prefixo);
    }
  }
  return fluxo.Encerrar();
}
