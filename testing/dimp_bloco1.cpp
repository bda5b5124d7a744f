/*
 * Writes two kinds of DIMP test file to disk, line by line, without holding the whole file in
 * memory. Each writer derives its months from the clock, opens an Escritor, then writes the
 * header, the clients, the capture means and the block-1 groups in record order. Escritor holds
 * the state they share: a write buffer and running counts per type, per block and in total. The
 * 0990 and 1990 lines read those counts as they are written, so each must come last in its block,
 * and Fechar must be the final call because it adds block 9, flushes and closes.
 */
#include "testing/dimp_bloco1.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/copia_arquivo.h"
#include "testing/dimp_construtor.h"

namespace {

constexpr const char* kMunicipio = "3550308";
constexpr const char* kCep = "01001000";
constexpr const char* kUf = "SP";
constexpr std::size_t kTamBuffer = 1 << 20;
constexpr int kDiasPorCliente = 5;
constexpr int kTransacoesPorDia = 40;
constexpr int kDestinoACada = 4;  // one 1115 in four has its 1120
constexpr int kPIXACada = 10;     // one 1115 in ten is a PIX (NAT_OPER 6)
constexpr std::int64_t kValor = 1000;  // each 1115: 10,00

std::string Dois(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string Dinheiro(std::int64_t centavos) {
  char b[32];
  std::snprintf(b, sizeof b, "%lld,%02lld", static_cast<long long>(centavos / 100),
                static_cast<long long>(centavos % 100));
  return b;
}

// mes must be 1 to 12, since mes - 1 indexes the table directly. February has 29 days in 2024, but
// 28 in 1900, which divides by 100 and not by 400.
int DiasNoMes(int ano, int mes) {
  static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  return mes == 2 && bissexto ? 29 : kDias[mes - 1];
}

struct Mes {
  int ano = 0, mes = 0;
  std::string Texto() const { return std::to_string(ano) + Dois(mes); }
  std::string UltimoDia() const { return Texto() + Dois(DiasNoMes(ano, mes)); }
  // January steps back to December of the year before: 2024-01 gives 2023-12.
  Mes Anterior() const { return mes == 1 ? Mes{ano - 1, 12} : Mes{ano, mes - 1}; }
};

// The month before the local current one (the validation month is the current one).
Mes MesDoPeriodo(std::int64_t agora_segundos, Mes& validacao) {
  const auto agora = static_cast<std::time_t>(agora_segundos);
  std::tm tm{};
  localtime_r(&agora, &tm);
  // tm_year counts from 1900 and tm_mon from 0. The current month leaves through validacao, while
  // the month before it is the result.
  validacao = Mes{tm.tm_year + 1900, tm.tm_mon + 1};
  return validacao.Anterior();
}

// Buffered lines with the counts the closing records need.
class Escritor {
 public:
  explicit Escritor(const std::string& caminho)
      : fd_(open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640)) {
    if (fd_ < 0) throw std::runtime_error("não conseguiu criar " + caminho);
    buffer_.reserve(kTamBuffer);
  }
  // Closes the descriptor when Fechar did not get that far, as after a failed write; lines still
  // in the buffer are dropped then.
  ~Escritor() {
    if (fd_ >= 0) close(fd_);
  }

  // campos[0] must be the record code and start with a digit, because that digit indexes blocos_.
  // An empty field still gets its separator, so it shows as two bars in a row.
  void Linha(const std::vector<std::string>& campos) {
    buffer_ += '|';
    for (const std::string& c : campos) {
      buffer_ += c;
      buffer_ += '|';
    }
    buffer_ += "\r\n";
    ++porTipo_[campos[0]];
    ++total_;
    ++blocos_[campos[0][0] - '0'];
    // Flushing 1024 bytes short of the reserved size leaves room for the next line, so the buffer
    // normally keeps its allocation.
    if (buffer_.size() >= kTamBuffer - 1024) Esvaziar();
  }
  std::int64_t Bloco(int b) const { return blocos_[b]; }

  // 9001, the 9900 lines (their own and 9990/9999 included), 9990 and 9999.
  ContagemBloco1 Fechar() {
    Linha({"9001", "1"});
    // Works on a copy because Linha raises porTipo_ for each 9900 line written in the loop below,
    // which would change the counts while they are being listed.
    auto tipos = porTipo_;
    tipos["9990"] = 1;
    tipos["9999"] = 1;
    tipos["9900"] = 0;
    // The entry has to exist before size() is taken, so that 9900 counts itself. The mix with at
    // least one client has 17 types up to 9001, and these three make 20 lines of 9900.
    tipos["9900"] = static_cast<std::int64_t>(tipos.size());
    for (const auto& [tipo, qtd] : tipos) Linha({"9900", tipo, std::to_string(qtd)});
    // The 2 stands for this line and the 9999 still to come: one 9001 and 20 lines of 9900 give
    // 23.
    Linha({"9990", std::to_string(blocos_[9] + 2)});
    Linha({"9999", std::to_string(total_ + 1)});
    Esvaziar();
    if (close(fd_) != 0) throw std::runtime_error("falha ao fechar o arquivo");
    // Keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
    return ContagemBloco1{total_, porTipo_};
  }

 private:
  void Esvaziar() {
    if (GravarTudoCom(::write, fd_, buffer_.data(), buffer_.size()) != 0) {
      throw std::runtime_error("falha ao gravar o arquivo DIMP");
    }
    buffer_.clear();
  }

  int fd_;
  std::string buffer_;
  std::map<std::string, std::int64_t> porTipo_;
  std::int64_t total_ = 0;
  std::int64_t blocos_[10] = {};
};

void Cabecalho(Escritor& w, int finalidade, const std::string& dtIni, const std::string& dtFin, const Mes& validacao) {
  w.Linha({"0000", "10", std::to_string(finalidade), kUf, CompletarCNPJ("112223330001"),
           "Instituição de Pagamento Exemplo", dtIni, dtFin, "2", validacao.Texto()});
  w.Linha({"0001", "1"});
  w.Linha({"0005", "Pagamentos Exemplo", "Avenida Paulista, 1000", kCep, kMunicipio, kUf, "José da Silva",
           "11999990000", "contato@exemplo.com.br"});
}

void MeiosCaptura(Escritor& w) {
  w.Linha({"0200", "MC001", "LOG00001", "1", "0", "Marca", "0", ""});  // POS-less card means
  w.Linha({"0200", "MC002", "LOG00002", "8", "0", "", "", ""});       // account-type means (1500, 1600)
}

std::string Cliente(std::int64_t i) {
  char b[24];
  std::snprintf(b, sizeof b, "CLI%08lld", static_cast<long long>(i));
  return b;
}

// One 1100 over its days of 1110, 1115 and 1120 lines.
void Grupo1100(Escritor& w, const std::string& cliente, const std::string& dtIni, const std::string& dtFin,
               const std::string& mes, int primeiroDia, const std::string& id) {
  const std::string liq = CompletarCNPJ("112223330001");
  // The totals come from the same constants that drive the loops below, so they agree with the
  // lines written: 1000 x 40 x 5 cents is 2000,00 over 200 transactions.
  w.Linha({"1100", "", cliente, "0", "0", dtIni, dtFin, Dinheiro(kValor * kTransacoesPorDia * kDiasPorCliente),
           std::to_string(kTransacoesPorDia * kDiasPorCliente)});
  for (int d = 0; d < kDiasPorCliente; ++d) {
    w.Linha({"1110", "MC001", mes + Dois(primeiroDia + d), Dinheiro(kValor * kTransacoesPorDia),
             std::to_string(kTransacoesPorDia), liq});
    for (int t = 0; t < kTransacoesPorDia; ++t) {
      // id must differ between calls, since it is what keeps the NSU, AUT and TRX values of
      // separate groups apart.
      const std::string chave = id + "-" + std::to_string(d) + "-" + std::to_string(t);
      const bool pix = t % kPIXACada == 0;
      w.Linha({"1115", "NSU" + chave, "AUT" + chave, "TRX" + chave, "0", "1", "101010", Dinheiro(kValor),
               pix ? "6" : "1", "", "", pix ? "0" : ""});
      // Of the 40 transactions in a day, 10 get a 1120 and 4 are PIX; t = 0 and t = 20 are both. A
      // whole group is 1 + 5 x (1 + 40 + 10) = 256 lines.
      if (t % kDestinoACada == 0) {
        w.Linha({"1120", kUf, "", "", "", "DEST" + chave, "", "", "", liq, "PED" + chave, "", "SELLER1", kMunicipio});
      }
    }
  }
}

}  // namespace

ContagemBloco1 GravarMisturaBloco1(const std::string& arquivo, std::int64_t agora, std::int64_t clientes) {
  Mes validacao;
  const Mes periodo = MesDoPeriodo(agora, validacao);
  const Mes anterior = periodo.Anterior();
  const std::string dtIni = periodo.Texto() + "01", dtFin = periodo.UltimoDia();
  Escritor w(arquivo);
  Cabecalho(w, 1, dtIni, dtFin, validacao);
  char base[16];
  for (std::int64_t i = 0; i < clientes; ++i) {
    const bool cnpj = i % 2 == 0;
    // Both formats take the same long long. Client 0 gives the 12 characters 100000000001 for a
    // CNPJ; client 1 gives the nine digits 010000001 for a CPF.
    std::snprintf(base, sizeof base, cnpj ? "%08lld0001" : "%09lld", static_cast<long long>(10000000 + i));
    w.Linha({"0100", Cliente(i), cnpj ? CompletarCNPJ(base) : "", cnpj ? "" : CompletarCPF(base), "Loja",
             "Rua das Flores, 10", kCep, kMunicipio, kUf, cnpj ? "Responsável Exemplo" : "", "11988887777", "",
             "20200115", "0"});
  }
  MeiosCaptura(w);
  w.Linha({"0990", std::to_string(w.Bloco(0) + 1)});
  w.Linha({"1001", "1"});
  // Each record type has its own pass over the clients, which keeps the codes of block 1 in
  // ascending order; only child lines follow their parent directly.
  for (std::int64_t i = 0; i < clientes; ++i) {
    Grupo1100(w, Cliente(i), dtIni, dtFin, periodo.Texto(), 1, std::to_string(i));
  }
  for (std::int64_t i = 0; i < clientes; ++i) {
    const std::string id = std::to_string(i);
    w.Linha({"1200", "", Cliente(i), "MC001", "NSU" + id, "AUT" + id, "TRX" + id, anterior.Texto() + "15", dtIni, "1",
             "10,00", "5,00", "1", "", ""});
    w.Linha({"1220", kUf, "", CompletarCNPJ("889990000001"), "", "", "PED" + id});
  }
  for (std::int64_t i = 0; i < clientes; ++i) {
    w.Linha({"1500", "", Cliente(i), "0", "0", periodo.Texto(), "100,00", "10", "MC002", "3", "", ""});
  }
  for (std::int64_t i = 0; i < clientes; ++i) {
    w.Linha({"1600", "", Cliente(i), anterior.Texto(), "5,00", "3", "MC002", "1", "", ""});
  }
  w.Linha({"1990", std::to_string(w.Bloco(1) + 1)});
  return w.Fechar();
}

ContagemBloco1 GravarIntimacaoBloco1(const std::string& arquivo, std::int64_t agora, std::int64_t clientes) {
  Mes validacao;
  const Mes ultimo = MesDoPeriodo(agora, validacao);
  const Mes primeiro = ultimo.Anterior();
  struct Intervalo {
    Mes mes;
    std::string ini, fin;
    int dia0;
  };
  // dia0 must match the day in ini, as Grupo1100 dates its 1110 lines from it. With a clock in May
  // 2024 the intervals are 20240315 to 20240331 and 20240401 to 20240430, and the header spans
  // both.
  const Intervalo meses[] = {{primeiro, primeiro.Texto() + "15", primeiro.UltimoDia(), 15},
                             {ultimo, ultimo.Texto() + "01", ultimo.UltimoDia(), 1}};
  Escritor w(arquivo);
  Cabecalho(w, 3, meses[0].ini, meses[1].fin, validacao);
  const std::string beneficiario = CompletarCNPJ("100000000001");  // the one beneficiary of the file
  for (std::int64_t i = 0; i < clientes; ++i) {
    w.Linha({"0100", Cliente(i), beneficiario, "", "Loja", "Rua das Flores, 10", kCep, kMunicipio, kUf,
             "Responsável Exemplo", "11988887777", "", "20200115", "0"});
  }
  MeiosCaptura(w);
  w.Linha({"0700", "PROC-2024-001"});
  w.Linha({"0990", std::to_string(w.Bloco(0) + 1)});
  w.Linha({"1001", "1"});
  for (std::int64_t i = 0; i < clientes; ++i) {
    for (const Intervalo& m : meses) {
      // The month is part of the id because a client has one group in each month, and the
      // transaction keys would otherwise repeat.
      Grupo1100(w, Cliente(i), m.ini, m.fin, m.mes.Texto(), m.dia0, std::to_string(i) + "-" + m.mes.Texto());
    }
  }
  for (std::int64_t i = 0; i < clientes; ++i) {
    for (const Intervalo& m : meses) {
      w.Linha({"1500", "", Cliente(i), "0", "0", m.mes.Texto(), "100,00", "10", "MC002", "3", "", ""});
    }
  }
  w.Linha({"1990", std::to_string(w.Bloco(1) + 1)});
  return w.Fechar();
}

