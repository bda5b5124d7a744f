/*
 * Plays the server's side of one connection and checks the client's every step against the
 * protocol. Sessao runs login, announcement, pieces and answer in that order, and each phase
 * leaves state the next one relies on: the credential, the announced size, the file position and
 * the received ranges. Input passes through one buffer, entrada_, and answers go out through Agir,
 * where the script may replace the default. Any ending, good or bad, throws Fim to unwind to
 * Executar. AtenderConexao wraps it all for use as a thread body.
 */
#include "sessao.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "cripto_servidor.h"

namespace servidor {
namespace {

using Relogio = std::chrono::steady_clock;

constexpr std::size_t kMaxLinhaCliente = 1024;
// Size and number of the blocks that carry digests. The block size grows past 10000 for large
// files, whereas kMaxPedacoTx stays the fixed limit of a transmitted piece, so the two equal
// values are not interchangeable.
constexpr std::int64_t kTamBloco = 10000;
constexpr std::int64_t kMaxBlocos = 1000;
constexpr std::int64_t kMaxPedacoTx = 10000;
constexpr std::size_t kMaxResumo = 120;
// Gives each slice a chance to reach the client by itself instead of being joined to the next one.
constexpr auto kPausaFatia = std::chrono::milliseconds(2);
constexpr char kFimTx[] = "FIM_TX   ";

struct Fim {};  // the connection is over; the reason is in the transcript

// Accepts negative numbers, so callers check the range. When there is no number to read, or it
// overflows, v keeps its old value; Resposta relies on that.
bool Numero(std::string_view t, std::int64_t& v) {
  auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), v);
  return erro == std::errc() && fim == t.data() + t.size() && !t.empty();
}

// A client line split at single blanks (the format allows no other).
std::vector<std::string> Campos(const std::string& linha) {
  // The result is never empty: an empty line gives one empty field, so f[0] can be read without a
  // check. Two blanks in a row give an empty field between them.
  std::vector<std::string> campos;
  std::size_t i = 0;
  for (;;) {
    auto b = linha.find(' ', i);
    campos.push_back(linha.substr(i, b == std::string::npos ? std::string::npos : b - i));
    if (b == std::string::npos) return campos;
    i = b + 1;
  }
}

// The first line of an answer, as the client splits it: runs of blanks.
std::vector<std::string> PalavrasResposta(const std::string& texto) {
  std::string linha = texto.substr(0, texto.find('\n'));
  if (!linha.empty() && linha.back() == '\r') linha.pop_back();
  std::vector<std::string> p;
  std::size_t i = 0;
  while (i < linha.size()) {
    while (i < linha.size() && linha[i] == ' ') ++i;
    if (i >= linha.size()) break;
    auto b = linha.find(' ', i);
    p.push_back(linha.substr(i, b == std::string::npos ? std::string::npos : b - i));
    i = b == std::string::npos ? linha.size() : b;
  }
  return p;
}

// Control bytes and path separators are refused. An empty name passes here, so Anuncio tests for
// that itself.
bool NomeRecusado(const std::string& nome) {
  for (char c : nome) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

bool ComecaCom(const std::string& t, std::string_view prefixo) {
  return t.compare(0, prefixo.size(), prefixo) == 0;
}

// One object serves one connection on its own thread. It owns the channel and the received file
// but only refers to the script, the configuration and the transcript, which must outlive it; main
// does this by joining the threads before they go out of scope.
class Sessao {
 public:
  Sessao(int numero, std::unique_ptr<Canal> canal, const Roteiro& roteiro, const ConfigSessao& c,
         Transcricao& t)
      : n_(numero), canal_(std::move(canal)), roteiro_(roteiro), r_(&roteiro.Para(numero)), c_(c), t_(t) {}
  ~Sessao() {
    if (fd_ >= 0) close(fd_);
  }

  // Only Fim is caught here; other exceptions go on to AtenderConexao. Resposta never returns
  // normally, so a complete exchange ends through Fim too. Fechar may run here for the second
  // time, as Violar and the "fecha" action have already called it.
  void Executar() {
    t_.Linha(n_, "conexão aceita");
    try {
      Login();
      Anuncio();
      Pedacos();
      Resposta();
    } catch (const Fim&) {
    }
    canal_->Fechar();
  }

 private:
  // ---- Endings ----
  [[noreturn]] void Encerrar(const std::string& como) {
    // An ending that is not held against the client: it goes into the transcript as a plain line,
    // whereas Violar adds to the count that decides the exit code.
    t_.Linha(n_, "fim: " + como);
    throw Fim{};
  }
  [[noreturn]] void Violar(const std::string& texto) {
    t_.Violacao(n_, texto);
    canal_->Fechar();
    t_.Linha(n_, "fim: conexão fechada pela violação");
    throw Fim{};
  }

  // Measured against one deadline shared by all connections, so time spent waiting in one step is
  // gone for the next. Readers treat 0 as expired and do not call Ler with it.
  int RestanteMs() const {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(c_.prazo - Relogio::now());
    return static_cast<int>(std::clamp<std::int64_t>(resta.count(), 0, INT_MAX));
  }

  // ---- Reading ----
  // More bytes; a close before the first byte of a message is the client's
  // ending, a close inside one is a violation.
  void Mais(const std::string& onde, bool fronteira) {
    char buf[65536];
    int ms = RestanteMs();
    long n = ms > 0 ? canal_->Ler(buf, sizeof buf, ms) : Canal::kEsgotado;
    if (n > 0) {
      entrada_.append(buf, static_cast<std::size_t>(n));
      return;
    }
    // The timeout is tested first, because an expired deadline is a violation even at a message
    // boundary, where a close would be a normal ending.
    if (n == Canal::kEsgotado) Violar("tempo máximo esgotado esperando " + onde);
    if (fronteira && entrada_.empty()) Encerrar("cliente fechou esperando " + onde);
    Violar("conexão terminou no meio de " + onde);
  }

  // One line without its LF. ecoar false keeps the bytes out of the transcript.
  std::string LerLinha(const std::string& onde, bool ecoar = true) {
    for (;;) {
      auto lf = entrada_.find('\n');
      // A line may have up to 1024 bytes before its LF. A longer one fails this test even when its
      // LF has arrived, and the size check below then reports it.
      if (lf != std::string::npos && lf <= kMaxLinhaCliente) {
        std::string linha = entrada_.substr(0, lf);
        entrada_.erase(0, lf + 1);
        if (ecoar) t_.Linha(n_, "C: " + Transcricao::Visivel(linha));
        if (linha.find('\r') != std::string::npos) Violar("CR antes do LF em " + onde);
        return linha;
      }
      if (entrada_.size() > kMaxLinhaCliente) Violar("linha sem LF em 1024 bytes em " + onde);
      Mais(onde, true);
    }
  }

  // Used for data that an earlier line has already promised, so a close is a violation even with
  // the buffer empty. With n equal to 0 it returns at once, as for the digests of an empty file.
  std::string LerBytes(std::size_t n, const std::string& onde) {
    while (entrada_.size() < n) Mais(onde, false);
    std::string b = entrada_.substr(0, n);
    entrada_.erase(0, n);
    return b;
  }

  // Stop-and-wait: nothing may follow a message before its answer.
  void NadaMais(const std::string& depois) {
    // Looks both at bytes already buffered and at those waiting in the channel. It sees only what
    // has arrived by now; bytes that come later are met by the next read.
    if (!entrada_.empty() || canal_->Disponiveis() > 0) {
      Violar("bytes fora de vez depois de " + depois);
    }
  }

  // The client has nothing more to say; only its close is awaited. tolerado:
  // one message it may still send (the ack racing a FIM_RX sent with the last piece).
  [[noreturn]] void EsperarFim(const std::string& onde, std::string tolerado = "") {
    for (;;) {
      if (!entrada_.empty()) {
        // The arguments are reversed on purpose: what arrived must be a prefix of the tolerated
        // message. With "OK_RX\n" tolerated, "OK" is kept until the rest comes. Clearing tolerado
        // after a full match makes a second copy a violation.
        if (!tolerado.empty() && ComecaCom(tolerado, entrada_)) {
          if (entrada_.size() == tolerado.size()) {
            t_.Linha(n_, "C: " + Transcricao::Visivel(entrada_));
            entrada_.clear();
            tolerado.clear();
          }
        } else {
          Violar("bytes fora de vez " + onde + ": " +
                 Transcricao::Visivel(entrada_.substr(0, kMaxResumo)));
        }
      }
      char buf[4096];
      int ms = RestanteMs();
      long n = ms > 0 ? canal_->Ler(buf, sizeof buf, ms) : Canal::kEsgotado;
      if (n > 0) {
        entrada_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == Canal::kEsgotado) Violar("tempo máximo esgotado esperando o cliente fechar " + onde);
      if (!entrada_.empty()) Violar("conexão terminou no meio de uma mensagem " + onde);
      Encerrar("cliente fechou " + onde);
    }
  }

  // After an answer whose effect the double does not model: record only.
  [[noreturn]] void Livre(const std::string& onde) {
    t_.Linha(n_, "sem conferência " + onde);
    for (;;) {
      char buf[4096];
      int ms = RestanteMs();
      long n = ms > 0 ? canal_->Ler(buf, sizeof buf, ms) : Canal::kEsgotado;
      if (n > 0) {
        t_.Linha(n_, "C: " + Transcricao::Visivel(std::string_view(buf, std::min<std::size_t>(
                                                               static_cast<std::size_t>(n), kMaxResumo))));
        continue;
      }
      if (n == Canal::kEsgotado) Violar("tempo máximo esgotado " + onde);
      Encerrar("cliente fechou " + onde);
    }
  }

  // ---- Writing ----
  void Enviar(const std::string& bytes, const std::string& resumo) {
    t_.Linha(n_, "S: " + resumo);
    bool ok = true;
    if (r_->fatia == 0) {
      ok = canal_->Escrever(bytes.data(), bytes.size());
    } else {
      // With fatia 4, 10 bytes go out as 4, 4 and 2, with two pauses between them. A failed slice
      // stops the loop.
      for (std::size_t i = 0; ok && i < bytes.size(); i += r_->fatia) {
        if (i > 0) std::this_thread::sleep_for(kPausaFatia);
        ok = canal_->Escrever(bytes.data() + i, std::min(r_->fatia, bytes.size() - i));
      }
    }
    // Not a violation: the client may have closed for a legitimate reason before the answer was
    // written.
    if (!ok) Encerrar("escrita falhou: o cliente já fechou");
  }

  static std::string Resumo(const std::string& texto) {
    if (texto.size() <= kMaxResumo) return Transcricao::Visivel(texto);
    return Transcricao::Visivel(texto.substr(0, kMaxResumo)) + "... (" +
           std::to_string(texto.size()) + " bytes)";
  }

  // The step's scripted action, or the default answer. The bytes answered.
  std::string Agir(const Acao* acao, const std::string& padrao, const std::string& resumo,
                   const std::string& onde) {
    if (acao == nullptr) {
      Enviar(padrao, resumo);
      return padrao;
    }
    switch (acao->tipo) {
      case TipoAcao::Responde:
        Enviar(acao->texto, Resumo(acao->texto));
        return acao->texto;
      case TipoAcao::Silencio:
        t_.Linha(n_, "S: (silêncio)");
        // No break is needed here or in the cases below, since these calls always throw.
        EsperarFim("depois do silêncio em " + onde);
      case TipoAcao::Fecha:
        t_.Linha(n_, "S: (fecha)");
        canal_->Fechar();
        Encerrar("servidor fechou em " + onde);
      case TipoAcao::Reinicia:
        t_.Linha(n_, "S: (reinicia)");
        canal_->Reiniciar();
        Encerrar("servidor reiniciou em " + onde);
      case TipoAcao::MeioFecha:
        t_.Linha(n_, "S: (meio-fecha)");
        canal_->MeioFechar();
        EsperarFim("depois de meio-fechar em " + onde);
    }
    throw Fim{};
  }

  // Null means that the script says nothing for this step and the default applies. The pointers
  // lead into the script, so nothing is copied.
  static const Acao* Passo(const std::optional<Acao>& a) { return a ? &*a : nullptr; }
  static const Acao* Passo(const std::map<std::int64_t, Acao>& m, std::int64_t k) {
    auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
  }

  // ---- The exchange ----
  void Login() {
    // Read without echo, so credential bytes sent in the wrong place stay out of the transcript;
    // the violation gives only the length.
    std::string linha = LerLinha("o login", false);
    if (linha != "TX_SENHA") Violar("login esperado: \"TX_SENHA\\n\" (" + std::to_string(linha.size()) + " bytes recebidos)");
    std::string c = LerBytes(kTamCredencial, "a credencial");
    // Kept for the whole session, because the name bytes can be checked only after the
    // announcement. The local copy is then overwritten.
    std::memcpy(cred_, c.data(), kTamCredencial);
    std::fill(c.begin(), c.end(), '\0');
    t_.Linha(n_, "C: TX_SENHA + credencial (42 bytes)");
    std::string falha;
    // Steps over two characters and a comma: "SP,RJ" is tried at 0 and at 3. One match is enough;
    // if none matches, the fault of the last one is reported.
    for (std::size_t i = 0; i < c_.uf.size(); i += 3) {
      falha = ConferirCredencial(cred_, std::string_view(c_.uf).substr(i, 2), c_.senha);
      if (falha.empty()) break;
    }
    if (!falha.empty()) Violar(falha);
    t_.Linha(n_, "credencial conferida");
    NadaMais("o login");

    std::string resposta = Agir(Passo(r_->login), "OK_SENHA3\n", "OK_SENHA3", "login");
    auto p = PalavrasResposta(resposta);
    std::string w = p.empty() ? "" : p[0];
    if (w == "OK_SENHA3" || w == "OK_SENHA") {
      // Taken from the answer actually sent, so a scripted OK_SENHA switches the rest of the
      // session to the older form. It decides which announcement is legal and whether a receipt is
      // scrambled by default.
      senha3_ = w == "OK_SENHA3";
      return;
    }
    EsperarFim("depois da resposta ao login");
  }

  void Anuncio() {
    std::string linha = LerLinha("o anúncio");
    auto f = Campos(linha);
    bool especial = !f.empty() && f.size() > 1 &&
                    (ComecaCom(f[1], "IDENTIF.") || ComecaCom(f[1], "TESTECNX."));
    std::int64_t bs = 0, contagem = 0;
    if (f[0] == "TX_ARQ3") {
      if (!senha3_ || especial) Violar("TX_ARQ3 fora de vez (só após OK_SENHA3, e nunca para IDENTIF./TESTECNX.)");
      if (f.size() != 5 || !Numero(f[2], tamanho_) || !Numero(f[3], bs) || !Numero(f[4], contagem)) {
        Violar("anúncio malformado: " + Transcricao::Visivel(linha));
      }
      tx_arq3_ = true;
    } else if (f[0] == "TX_ARQ") {
      if (senha3_ && !especial) Violar("TX_ARQ após OK_SENHA3 para um arquivo comum");
      if (f.size() != 3 || !Numero(f[2], tamanho_)) Violar("anúncio malformado: " + Transcricao::Visivel(linha));
    } else {
      Violar("anúncio esperado: " + Transcricao::Visivel(linha));
    }
    nome_ = f[1];
    // Replaces the whole block, not just the settings that differ, and does so before the
    // announcement is answered. The login answer has already gone out under the connection's own
    // block.
    if (const RoteiroConexao* bloco = roteiro_.ParaNome(nome_)) r_ = bloco;
    // Rebuilding the line from the parsed values catches forms that parse but are not canonical: a
    // size written 007 comes back as 7 and no longer matches.
    std::string refeito = f[0] + " " + nome_ + " " + std::to_string(tamanho_);
    if (tx_arq3_) refeito += " " + std::to_string(bs) + " " + std::to_string(contagem);
    if (tamanho_ < 0 || nome_.empty() || refeito != linha) {
      Violar("anúncio fora do formato: " + Transcricao::Visivel(linha));
    }
    if (NomeRecusado(nome_)) Violar("nome com pasta ou controle: " + Transcricao::Visivel(nome_));
    if (!NomeConfere(cred_, nome_)) Violar("credencial: bytes 4-11 não são o começo do nome " + nome_);

    if (tx_arq3_) {
      bs_ = kTamBloco;
      // Rounds up: 25000 bytes give (25000 + 9999) / 10000 = 3 blocks, and an empty file gives 0.
      // Past 1000 blocks the count is fixed and the size grows instead: 12000000 bytes would need
      // 1200 blocks, so they become 1000 blocks of 12000. The cap also limits the digests to 16000
      // bytes.
      contagem_ = (tamanho_ + kTamBloco - 1) / kTamBloco;
      if (contagem_ > kMaxBlocos) {
        contagem_ = kMaxBlocos;
        bs_ = (tamanho_ + kMaxBlocos - 1) / kMaxBlocos;
      }
      if (bs != bs_ || contagem != contagem_) {
        Violar("blocos: esperava " + std::to_string(bs_) + " " + std::to_string(contagem_) +
               ", recebeu " + std::to_string(bs) + " " + std::to_string(contagem));
      }
      if (LerBytes(kTamEnchimento, "o enchimento") != Enchimento()) Violar("enchimento de 40 bytes errado");
      digestos_ = LerBytes(static_cast<std::size_t>(contagem_) * kTamDigesto, "os digestos");
      t_.Linha(n_, "C: + enchimento (40 bytes) + digestos (" + std::to_string(digestos_.size()) + " bytes)");
    }
    NadaMais("o anúncio");

    std::string caminho = c_.pasta + "/recebido-" + std::to_string(n_) + ".bin";
    // Opened for reading as well, because the digest check and the "eco" answer read the bytes
    // back.
    fd_ = open(caminho.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) Violar("o servidor não conseguiu criar " + caminho);

    std::string resposta = Agir(Passo(r_->anuncio), "PODE_TX\n", "PODE_TX", "anuncio");
    // The start of the file is the default position; it must be set before Reposicionar, which
    // overrides it for PODE_TX3 and leaves it alone for PODE_TX.
    pos_ = 0;
    resta_ = tamanho_;
    if (!Reposicionar(resposta)) EsperarFim("depois da resposta ao anúncio");
  }

  // PODE_TX (the first answer only), OK_TX, or PODE_TX3 off rem that the
  // client can serve: true with the position set; false when the client must end.
  bool Reposicionar(const std::string& resposta, bool ok_tx = false) {
    auto p = PalavrasResposta(resposta);
    if (p.empty()) return false;
    if ((p[0] == "PODE_TX" && !ok_tx) || (p[0] == "OK_TX" && ok_tx)) return true;
    std::int64_t off = 0, rem = 0;
    if (p[0] != "PODE_TX3" || p.size() < 3 || !Numero(p[1], off) || !Numero(p[2], rem)) return false;
    // The range must lie inside the announced file: for 25000 bytes and off 20000, rem may be 5000
    // but not 6000. Past the end only rem 0 is accepted. rem may also stop short of the end, and
    // the client then owes just that part.
    if (off < 0 || rem < 0 || rem > tamanho_ - std::min(off, tamanho_)) return false;
    pos_ = off;
    resta_ = rem;
    retomado_ = true;
    return true;
  }

  void Pedacos() {
    for (;;) {
      // Numbering goes on after a PODE_TX3: repositioning changes pos_ and resta_ but never
      // ultimo_.
      std::int64_t k = ultimo_ + 1;
      std::string onde = resta_ == 0 ? std::string("FIM_TX") : "o pedaço " + std::to_string(k);
      std::string linha = LerLinha(onde);
      if (ComecaCom(linha, "FIM_TX")) {
        if (resta_ > 0) Violar("FIM_TX com " + std::to_string(resta_) + " bytes por enviar");
        if (linha != kFimTx) Violar("FIM_TX deve ser \"FIM_TX   \\n\" (três brancos)");
        NadaMais("FIM_TX");
        return;
      }
      auto f = Campos(linha);
      std::int64_t num = 0, len = 0;
      if (f.size() != 3 || f[0] != "PEDACO_TX" || !Numero(f[1], num) || !Numero(f[2], len) ||
          "PEDACO_TX " + std::to_string(num) + " " + std::to_string(len) != linha) {
        Violar("esperava " + onde + ": " + Transcricao::Visivel(linha));
      }
      if (resta_ == 0) Violar("pedaço além do tamanho: esperava FIM_TX");
      if (num != k) Violar("pedaço " + std::to_string(num) + " fora de ordem: esperava " + std::to_string(k));
      // Every piece must be full except the last: 25000 bytes arrive as 10000, 10000 and 5000, and
      // then FIM_TX is due.
      std::int64_t devido = std::min(resta_, kMaxPedacoTx);
      if (len != devido) {
        Violar("pedaço " + std::to_string(k) + " de " + std::to_string(len) + " bytes: esperava " +
               std::to_string(devido));
      }
      const Acao* acao = Passo(r_->pedacos, k);
      // A restart is carried out before the data is read, while the client may still be sending
      // it. The other actions wait until the piece has been stored.
      if (acao != nullptr && acao->tipo == TipoAcao::Reinicia) {
        Agir(acao, "", "", "pedaco " + std::to_string(k));  // during the piece's data
      }
      std::string dados = LerBytes(static_cast<std::size_t>(len), "os dados do pedaço " + std::to_string(k));
      // Written at an explicit offset, so bytes sent again after a PODE_TX3 overwrite the earlier
      // ones in place.
      if (pwrite(fd_, dados.data(), dados.size(), pos_) != static_cast<ssize_t>(dados.size())) {
        Violar("o servidor não conseguiu gravar o pedaço " + std::to_string(k));
      }
      t_.Linha(n_, "   bytes " + std::to_string(pos_) + "-" + std::to_string(pos_ + len - 1));
      faixas_.emplace_back(pos_, pos_ + len);
      // Advanced before the answer is interpreted: OK_TX keeps this position, while PODE_TX3
      // replaces it, and the reverse order would shift the requested offset.
      pos_ += len;
      resta_ -= len;
      ultimo_ = k;
      NadaMais("o pedaço " + std::to_string(k));
      std::string resposta = Agir(acao, "OK_TX\n", "OK_TX", "pedaco " + std::to_string(k));
      if (!Reposicionar(resposta, true)) EsperarFim("depois da resposta ao pedaço " + std::to_string(k));
    }
  }

  // Sorts a copy of the ranges, since resumed pieces can be out of order or overlap, and extends
  // the covered end until there is a gap. With 0-10000 and 20000-25000 received, the reach from 0
  // stops at 10000, so 0 to 25000 is not covered. An empty interval counts as covered.
  bool Coberto(std::int64_t de, std::int64_t ate) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> f = faixas_;
    std::sort(f.begin(), f.end());
    std::int64_t ate_onde = de;
    for (const auto& [a, b] : f) {
      if (a > ate_onde) break;
      ate_onde = std::max(ate_onde, b);
    }
    return ate_onde >= ate;
  }

  void ConferirDigestos() {
    // Without a PODE_TX3 the whole file must be here. After one, the server itself may have
    // skipped parts, so gaps are accepted and only fully received blocks have their digest
    // checked.
    if (!retomado_ && !Coberto(0, tamanho_)) Violar("o arquivo não chegou inteiro");
    if (!tx_arq3_) return;
    int conferidos = 0, sem_bytes = 0;
    std::string bloco;
    for (std::int64_t i = 0; i < contagem_; ++i) {
      std::int64_t de = i * bs_, ate = std::min(de + bs_, tamanho_);
      if (de >= ate || !Coberto(de, ate)) {
        ++sem_bytes;
        continue;
      }
      bloco.resize(static_cast<std::size_t>(ate - de));
      if (pread(fd_, bloco.data(), bloco.size(), de) != static_cast<ssize_t>(bloco.size())) {
        Violar("o servidor não conseguiu reler o bloco " + std::to_string(i));
      }
      auto d = MD5(bloco.data(), bloco.size());
      if (std::memcmp(d.data(), digestos_.data() + i * kTamDigesto, kTamDigesto) != 0) {
        Violar("digesto do bloco " + std::to_string(i) + " não confere");
      }
      ++conferidos;
    }
    t_.Linha(n_, "digestos: " + std::to_string(conferidos) + " conferidos, " +
                     std::to_string(sem_bytes) + " sem os bytes");
  }

  std::string Protocolo() const {
    const Recibo& rc = r_->recibo;
    // The script parser guarantees 7 to 13 digits, so the conversion cannot fail. Connection 1
    // turns "0000099" into 100, and the padding restores it to "0000100".
    if (!rc.sequencial) return rc.protocolo;
    // The connection's number added to the scripted one, same width.
    std::string p = std::to_string(std::stoll(rc.protocolo) + n_);
    if (p.size() < rc.protocolo.size()) p.insert(0, rc.protocolo.size() - p.size(), '0');
    return p;
  }

  // Returns the bytes to send and sets nome as a second result: with a name the answer is
  // announced by TEM_RECIBO, without one by TEM_ARQ.
  std::string Conteudo(std::optional<std::string>& nome) {
    const auto& resp = r_->resposta;
    switch (resp.fonte) {
      case FonteResposta::Recibo: {
        const Recibo& rc = r_->recibo;
        const std::string protocolo = Protocolo();
        protocolo_ = protocolo;
        t_.Linha(n_, "recibo do protocolo " + protocolo + " para " + nome_);
        std::string p = protocolo + rc.data + rc.hora + rc.classe;
        char trailer[16];
        // The length of the text before the trailer. The default fields have 13 + 8 + 6 + 1 = 28
        // bytes, which gives "00028".
        std::snprintf(trailer, sizeof trailer, "%05zu", p.size());
        p += rc.trailer.value_or(trailer);
        nome = resp.nome.value_or(protocolo + ".RCB");
        return rc.embaralha.value_or(senha3_) ? Embaralhar(p) : p;
      }
      case FonteResposta::Eco: {
        nome = resp.nome;
        struct stat st {};
        // The size comes from the stored file, not from the announcement. Where a resumed transfer
        // left a gap, the echo contains zeros.
        if (fstat(fd_, &st) != 0 || st.st_size > static_cast<off_t>(kMaxArquivoResposta)) {
          Violar("o servidor não conseguiu reler os bytes recebidos");
        }
        std::string eco(static_cast<std::size_t>(st.st_size), '\0');
        if (pread(fd_, eco.data(), eco.size(), 0) != static_cast<ssize_t>(eco.size())) {
          Violar("o servidor não conseguiu reler os bytes recebidos");
        }
        return eco;
      }
      case FonteResposta::Arquivo:
      case FonteResposta::Texto:
        nome = resp.nome;
        return resp.conteudo;
    }
    return "";
  }

  void Resposta() {
    // Runs before the file is counted, so a transfer with a wrong digest or missing bytes never
    // adds an ARQUIVO line.
    ConferirDigestos();
    Contar("ARQUIVO " + nome_ + " " + std::to_string(tamanho_));
    std::optional<std::string> nome;
    std::string conteudo = Conteudo(nome);
    const servidor::Resposta& resp = r_->resposta;
    std::int64_t anunciado = resp.anuncia.value_or(static_cast<std::int64_t>(conteudo.size()));
    std::string linha = nome ? "TEM_RECIBO " + *nome + " " + std::to_string(anunciado)
                             : "TEM_ARQ " + std::to_string(anunciado);
    std::string enviado = Agir(Passo(r_->fim_tx), linha + "\n", Transcricao::Visivel(linha), "fim_tx");

    auto p = PalavrasResposta(enviado);
    // Stays at -1 when the answer announces nothing usable or its number cannot be read; the
    // client is then expected to close.
    std::int64_t faltando = -1;
    if (p.size() >= 3 && p[0] == "TEM_RECIBO" && !NomeRecusado(p[1])) {
      Numero(p[2], faltando);
    } else if (p.size() >= 2 && p[0] == "TEM_ARQ") {
      Numero(p[1], faltando);
    }
    if (faltando < 0) EsperarFim("depois da resposta ao FIM_TX");

    LerOkRx("TEM_RECIBO/TEM_ARQ");
    std::size_t off = 0;
    // j is the number of the OK_RX just received, and piece j + 1 answers it. With 25000 bytes in
    // pieces of 10000, OK_RX 0, 1 and 2 bring pieces of 10000, 10000 and 5000, and OK_RX 3 brings
    // FIM_RX. Empty content gets FIM_RX at once.
    for (std::int64_t j = 0;; ++j) {
      std::size_t len = std::min(resp.pedaco, conteudo.size() - off);
      bool fim = off >= conteudo.size();
      bool ultimo = !fim && off + len == conteudo.size();
      bool junto = ultimo && resp.junto;
      std::string proximo, resumo;
      if (fim) {
        proximo = "FIM_RX\n";
        resumo = "FIM_RX";
      } else {
        resumo = "PEDACO_RX " + std::to_string(j + 1) + " " + std::to_string(len);
        proximo = resumo + "\n" + conteudo.substr(off, len);
        resumo += " + " + std::to_string(len) + " bytes";
        if (junto) {
          proximo += "FIM_RX\n";
          resumo += " + FIM_RX";
        }
      }
      const Acao* acao = Passo(r_->ok_rx, j);
      std::string enviado_j = Agir(acao, proximo, resumo, "ok_rx " + std::to_string(j));
      // A scripted answer leaves the modelled flow for good, even when its bytes equal the
      // default. If it begins a piece, what follows is only recorded; otherwise the client must
      // close.
      if (acao != nullptr) {
        auto w = PalavrasResposta(enviado_j);
        if (!w.empty() && w[0] == "PEDACO_RX") Livre("depois do PEDACO_RX do roteiro");
        EsperarFim("depois da resposta do roteiro ao OK_RX " + std::to_string(j));
      }
      if (fim) {
        // Counted only once the default FIM_RX has been written; a scripted answer at this point
        // has already left the loop above.
        if (resp.fonte == FonteResposta::Recibo) Contar("RECIBO " + protocolo_);
        EsperarFim("depois de FIM_RX");
      }
      // The client was told to expect fewer bytes, so it should close instead of acknowledging.
      // With 20 announced, a 33-byte piece ends here.
      if (static_cast<std::int64_t>(len) > faltando) EsperarFim("depois de um pedaço além do tamanho anunciado");
      faltando -= static_cast<std::int64_t>(len);
      off += len;
      if (junto) {
        if (resp.fonte == FonteResposta::Recibo) Contar("RECIBO " + protocolo_);
        // The acknowledgement of the last piece may already be on its way when the client reads
        // FIM_RX, so one OK_RX is allowed, though not required.
        EsperarFim("depois de FIM_RX", "OK_RX\n");
      }
      LerOkRx("PEDACO_RX " + std::to_string(j + 1));
    }
  }

  void LerOkRx(const std::string& depois) {
    std::string linha = LerLinha("OK_RX depois de " + depois);
    if (linha != "OK_RX") Violar("esperava OK_RX depois de " + depois);
    NadaMais("OK_RX");
  }

  // One line in the count file, when there is one.
  void Contar(const std::string& linha) {
    if (c_.contagem != nullptr) c_.contagem->Linha(n_, linha);
  }

  int n_;
  std::unique_ptr<Canal> canal_;
  const Roteiro& roteiro_;
  const RoteiroConexao* r_;  // the connection's block, or the name block after the announcement
  const ConfigSessao& c_;
  Transcricao& t_;
  // Bytes received but not yet consumed. One read can bring the end of one message and the start
  // of another, so every reader must go through this buffer.
  std::string entrada_;
  std::uint8_t cred_[kTamCredencial] = {};
  bool senha3_ = false;
  bool tx_arq3_ = false;
  bool retomado_ = false;  // a PODE_TX3 moved the position
  std::string nome_;
  std::string protocolo_;  // of the receipt answered
  std::int64_t tamanho_ = 0, bs_ = 0, contagem_ = 0;
  std::string digestos_;
  // Next file offset to write, bytes still owed by the client, and the number of the last piece
  // stored.
  std::int64_t pos_ = 0, resta_ = 0, ultimo_ = 0;
  // Ranges received, each with its end excluded, in order of arrival; they may overlap after a
  // resumption.
  std::vector<std::pair<std::int64_t, std::int64_t>> faixas_;
  int fd_ = -1;
};

}  // namespace

void AtenderConexao(int numero, std::unique_ptr<Canal> canal, const Roteiro& roteiro,
                    const ConfigSessao& config, Transcricao& transcricao) {
  // An exception leaving a thread's function would terminate the whole process and the other
  // connections with it. Here a failure such as the one MD5 throws becomes a violation of this
  // connection alone, recorded after the session's destructor has closed the file.
  try {
    Sessao(numero, std::move(canal), roteiro, config, transcricao).Executar();
  } catch (const std::exception& e) {
    transcricao.Violacao(numero, std::string("erro interno do servidor: ") + e.what());
  }
}

}  // namespace servidor
