/*
 * Parses the script text line by line into a Roteiro. Palavras splits a line into words, the first
 * word picks the command, and the Ler* helpers fill the block that is current at that moment.
 * Commands go to the common block until a "conexao" or "nome" line opens a new one as a copy of
 * it. The helpers report bad input by throwing Falha, which AnalisarRoteiro turns into a false
 * return with the line number and reason.
 */
#include "roteiro.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace servidor {
namespace {

constexpr std::size_t kMaxPedacoResposta = 1000000;
constexpr std::size_t kMaxFatia = 65536;

// Thrown by the parsing helpers and caught in AnalisarRoteiro. It does not derive from
// std::exception, so a helper called from elsewhere needs its own handler for it.
struct Falha {
  std::string motivo;
};

int ValorHexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Words split at blanks; a quoted part (escapes decoded) may hold blanks and
// may follow "chave=".
std::vector<std::string> Palavras(const std::string& linha) {
  std::vector<std::string> palavras;
  std::size_t i = 0;
  while (i < linha.size()) {
    while (i < linha.size() && (linha[i] == ' ' || linha[i] == '\t')) ++i;
    if (i >= linha.size()) break;
    std::string palavra;
    while (i < linha.size() && linha[i] != ' ' && linha[i] != '\t') {
      // Quotes do not end a word, they only switch the mode: texto="a b" becomes the single word
      // texto=a b, and a lone "" gives an empty word.
      if (linha[i] != '"') {
        palavra += linha[i++];
        continue;
      }
      ++i;
      for (;;) {
        if (i >= linha.size()) throw Falha{"aspas sem fechamento"};
        char c = linha[i++];
        if (c == '"') break;
        if (c != '\\') {
          palavra += c;
          continue;
        }
        if (i >= linha.size()) throw Falha{"escape incompleto"};
        char e = linha[i++];
        switch (e) {
          case 'n': palavra += '\n'; break;
          case 'r': palavra += '\r'; break;
          case 't': palavra += '\t'; break;
          case '\\': palavra += '\\'; break;
          case '"': palavra += '"'; break;
          case 'x': {
            // Exactly two digits are taken, so \x414 is the byte 0x41 (4 * 16 + 1 = 65, "A")
            // followed by a plain "4".
            if (i + 2 > linha.size() || ValorHexa(linha[i]) < 0 || ValorHexa(linha[i + 1]) < 0) {
              throw Falha{"\\x sem dois dígitos hexadecimais"};
            }
            palavra += static_cast<char>(ValorHexa(linha[i]) * 16 + ValorHexa(linha[i + 1]));
            i += 2;
            break;
          }
          default: throw Falha{std::string("escape desconhecido \\") + e};
        }
      }
    }
    palavras.push_back(std::move(palavra));
  }
  return palavras;
}

// The whole text must be the number: empty text, trailing characters, a leading "+" and values
// that overflow 64 bits are refused just like values out of range.
std::int64_t Numero(const std::string& texto, std::int64_t minimo, std::int64_t maximo,
                    const char* oque) {
  std::int64_t v = 0;
  auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
  if (erro != std::errc() || fim != texto.data() + texto.size() || v < minimo || v > maximo) {
    throw Falha{std::string(oque) + " inválido: " + texto};
  }
  return v;
}

bool SoDigitos(const std::string& t, std::size_t min, std::size_t max) {
  if (t.size() < min || t.size() > max) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool SimNao(const std::string& v) {
  if (v == "sim") return true;
  if (v == "nao") return false;
  throw Falha{"esperava sim ou nao: " + v};
}

std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw Falha{"não conseguiu ler " + caminho};
  std::ostringstream s;
  s << f.rdbuf();
  std::string conteudo = s.str();
  // The size is checked after the read, so an oversized file is loaded whole before it is refused.
  if (conteudo.size() > kMaxArquivoResposta) throw Falha{"arquivo grande demais: " + caminho};
  return conteudo;
}

// i is the index of the action's name in p. fim tracks the first word the action does not use, and
// anything left from there on is an error rather than being ignored.
Acao LerAcao(const std::vector<std::string>& p, std::size_t i) {
  if (i >= p.size()) throw Falha{"falta a ação"};
  Acao a;
  const std::string& nome = p[i];
  std::size_t fim = i + 1;
  if (nome == "responde") {
    if (i + 1 >= p.size()) throw Falha{"responde sem texto"};
    std::string texto = p[i + 1];
    std::int64_t vezes = 1;
    fim = i + 2;
    if (fim < p.size() && p[fim] == "repete") {
      if (fim + 1 >= p.size()) throw Falha{"repete sem número"};
      vezes = Numero(p[fim + 1], 1, static_cast<std::int64_t>(kMaxTextoAcao), "repete");
      fim += 2;
    }
    // Checked before the text is built, so a large repeat count fails without allocating. A 3-byte
    // text with "repete 3" passes as 9 bytes.
    if (texto.size() * static_cast<std::size_t>(vezes) > kMaxTextoAcao) {
      throw Falha{"resposta grande demais"};
    }
    a.tipo = TipoAcao::Responde;
    for (std::int64_t k = 0; k < vezes; ++k) a.texto += texto;
  } else if (nome == "silencio") {
    a.tipo = TipoAcao::Silencio;
  } else if (nome == "fecha") {
    a.tipo = TipoAcao::Fecha;
  } else if (nome == "reinicia") {
    a.tipo = TipoAcao::Reinicia;
  } else if (nome == "meio-fecha") {
    a.tipo = TipoAcao::MeioFecha;
  } else {
    throw Falha{"ação desconhecida: " + nome};
  }
  if (fim != p.size()) throw Falha{"sobra depois da ação: " + p[fim]};
  return a;
}

// A later line for the same point replaces the earlier action, including one inherited from the
// common block.
void LerEm(const std::vector<std::string>& p, RoteiroConexao& r) {
  if (p.size() < 2) throw Falha{"em sem ponto"};
  const std::string& ponto = p[1];
  if (ponto == "login") {
    r.login = LerAcao(p, 2);
  } else if (ponto == "anuncio") {
    r.anuncio = LerAcao(p, 2);
  } else if (ponto == "fim_tx") {
    r.fim_tx = LerAcao(p, 2);
  } else if (ponto == "pedaco" || ponto == "ok_rx") {
    if (p.size() < 3) throw Falha{ponto + " sem número"};
    bool pedaco = ponto == "pedaco";
    // Pieces count from 1, but OK_RX starts at 0 because number 0 acknowledges the
    // TEM_RECIBO/TEM_ARQ line, before any piece is sent.
    std::int64_t n = Numero(p[2], pedaco ? 1 : 0, INT32_MAX, ponto.c_str());
    (pedaco ? r.pedacos : r.ok_rx)[n] = LerAcao(p, 3);
  } else {
    throw Falha{"ponto desconhecido: " + ponto};
  }
}

// "chave=valor" pairs after the first word; "eco" is a bare word of resposta.
void LerRecibo(const std::vector<std::string>& p, Recibo& r) {
  // Values are written straight into r, so keys that are not named keep what the block already
  // had. This differs from LerResposta, which starts again from the defaults.
  for (std::size_t i = 1; i < p.size(); ++i) {
    auto igual = p[i].find('=');
    if (igual == std::string::npos) throw Falha{"esperava chave=valor: " + p[i]};
    std::string chave = p[i].substr(0, igual), valor = p[i].substr(igual + 1);
    // A known key with a bad value fails its condition and falls through to the final error. The
    // digit check also matters later: Sessao::Protocolo converts this text with std::stoll, which
    // 7 to 13 digits cannot overflow.
    if (chave == "protocolo" && SoDigitos(valor, 7, 13)) {
      r.protocolo = valor;
    } else if (chave == "data" && SoDigitos(valor, 8, 8)) {
      r.data = valor;
    } else if (chave == "hora" && SoDigitos(valor, 6, 6)) {
      r.hora = valor;
    } else if (chave == "classe" && valor.size() == 1 && valor[0] >= 'A' && valor[0] <= 'Z') {
      r.classe = valor;
    } else if (chave == "trailer" && SoDigitos(valor, 5, 5)) {
      r.trailer = valor;
    } else if (chave == "embaralha") {
      r.embaralha = SimNao(valor);
    } else if (chave == "sequencial") {
      r.sequencial = SimNao(valor);
    } else {
      throw Falha{"recibo: chave ou valor inválido: " + p[i]};
    }
  }
}

void LerResposta(const std::vector<std::string>& p, Resposta& r) {
  // Built from the defaults and moved into r only at the end. A "resposta" line therefore replaces
  // the inherited answer whole, and a failed line leaves r untouched.
  Resposta nova;
  bool fonte = false;
  for (std::size_t i = 1; i < p.size(); ++i) {
    if (p[i] == "eco") {
      if (fonte) throw Falha{"resposta com duas fontes"};
      nova.fonte = FonteResposta::Eco;
      fonte = true;
      continue;
    }
    auto igual = p[i].find('=');
    // Splits at the first "=", so the value itself may contain more of them.
    if (igual == std::string::npos) throw Falha{"esperava chave=valor: " + p[i]};
    std::string chave = p[i].substr(0, igual), valor = p[i].substr(igual + 1);
    if (chave == "nome") {
      if (valor.empty()) throw Falha{"nome vazio"};
      nova.nome = valor;
    } else if (chave == "arquivo" || chave == "texto") {
      if (fonte) throw Falha{"resposta com duas fontes"};
      fonte = true;
      nova.fonte = chave == "arquivo" ? FonteResposta::Arquivo : FonteResposta::Texto;
      // The file is read while the script is parsed, so a missing one stops the run with a line
      // number instead of failing in the middle of a connection.
      nova.conteudo = chave == "arquivo" ? LerArquivo(valor) : valor;
    } else if (chave == "pedaco") {
      nova.pedaco = static_cast<std::size_t>(
          Numero(valor, 1, static_cast<std::int64_t>(kMaxPedacoResposta), "pedaco"));
    } else if (chave == "anuncia") {
      // Any 64-bit value is accepted, negative ones included, so a script can announce a size that
      // does not match the content.
      nova.anuncia = Numero(valor, INT64_MIN, INT64_MAX, "anuncia");
    } else if (chave == "junto") {
      nova.junto = SimNao(valor);
    } else {
      throw Falha{"resposta: chave desconhecida: " + chave};
    }
  }
  // Without a "resposta" line the source stays Recibo; once the line is present, it must name
  // another source.
  if (!fonte) throw Falha{"resposta sem eco, arquivo= ou texto="};
  r = std::move(nova);
}

}  // namespace

bool AnalisarRoteiro(const std::string& texto, Roteiro& roteiro, int& linha, std::string& motivo) {
  roteiro = Roteiro{};
  // Points into roteiro and moves to each new block as it is opened. It never returns to the
  // common block, so all blocks start from the same finished copy of it.
  RoteiroConexao* atual = &roteiro.comum;
  std::istringstream entrada(texto);
  std::string bruta;
  linha = 0;
  try {
    while (std::getline(entrada, bruta)) {
      ++linha;
      // getline removes only the LF; this lets scripts with CRLF endings parse the same way.
      if (!bruta.empty() && bruta.back() == '\r') bruta.pop_back();
      std::vector<std::string> p = Palavras(bruta);
      if (p.empty() || p[0][0] == '#') continue;
      const std::string& cmd = p[0];
      if (cmd == "conexao") {
        if (p.size() != 1) throw Falha{"conexao não leva argumentos"};
        roteiro.blocos.push_back(roteiro.comum);
        // push_back may move the vector's elements, so the pointer has to be taken again after
        // each insertion.
        atual = &roteiro.blocos.back();
      } else if (cmd == "nome") {
        if (p.size() != 2 || p[1].empty()) throw Falha{"nome leva um prefixo"};
        roteiro.blocos_por_nome.emplace_back(p[1], roteiro.comum);
        atual = &roteiro.blocos_por_nome.back().second;
      } else if (cmd == "em") {
        LerEm(p, *atual);
      } else if (cmd == "fatia") {
        if (p.size() != 2) throw Falha{"fatia leva um número"};
        atual->fatia = static_cast<std::size_t>(
            Numero(p[1], 1, static_cast<std::int64_t>(kMaxFatia), "fatia"));
      } else if (cmd == "recibo") {
        LerRecibo(p, atual->recibo);
      } else if (cmd == "resposta") {
        LerResposta(p, atual->resposta);
      } else {
        throw Falha{"comando desconhecido: " + cmd};
      }
    }
  } catch (const Falha& f) {
    // linha still holds the number of the failing line, and roteiro keeps whatever was parsed
    // before it, so callers should use it only on true.
    motivo = f.motivo;
    return false;
  }
  return true;
}

bool LerRoteiro(const std::string& caminho, Roteiro& roteiro, int& linha, std::string& motivo) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) {
    linha = 0;
    motivo = "não conseguiu ler o roteiro " + caminho;
    return false;
  }
  std::ostringstream s;
  s << f.rdbuf();
  return AnalisarRoteiro(s.str(), roteiro, linha, motivo);
}

}  // namespace servidor
