// The double's script: how each connection departs from the default flow.
//
//   # comment
//   conexao                          starts the next connection's block
//   em login|anuncio|fim_tx <acao>   changes the answer at that point
//   em pedaco <k>|ok_rx <j> <acao>   ... to PEDACO_TX k, or after OK_RX j
//                                    (OK_RX 0 answers TEM_RECIBO/TEM_ARQ)
//     acao: responde "<texto>" [repete <n>] | silencio | fecha | reinicia | meio-fecha
//   fatia <n>                        the server writes in n-byte pieces
//   nome <prefixo>                   starts the block of the connections that
//                                    announce a file whose name begins with
//                                    prefixo: from the announcement on it takes
//                                    the place of the connection's own block
//   recibo [protocolo=] [data=] [hora=] [classe=] [trailer=] [embaralha=sim|nao]
//          [sequencial=sim|nao]      sequencial: the protocol plus the
//                                    connection's number, so each receipt has its own
//   resposta [nome=<x>] eco|arquivo=<f>|texto="<t>" [pedaco=<n>] [anuncia=<n>] [junto=sim|nao]
//
// An answer that follows the file's name is a "nome" block with its "resposta".
//
// Texts in double quotes take \n \r \t \\ \" and \xHH. Lines before the first
// "conexao" hold for every connection; each block starts from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace servidor {

enum class TipoAcao { Responde, Silencio, Fecha, Reinicia, MeioFecha };

struct Acao {
  TipoAcao tipo = TipoAcao::Responde;
  std::string texto;  // Responde: the bytes, repetitions applied
};

struct Recibo {
  std::string protocolo = "2025000123456";
  std::string data = "01022025";
  std::string hora = "103000";
  std::string classe = "A";
  std::optional<std::string> trailer;  // default: "%05d" of the bytes before it
  std::optional<bool> embaralha;       // default: scrambled after OK_SENHA3 only
  bool sequencial = false;             // protocol + connection number, same width
};

enum class FonteResposta { Recibo, Eco, Arquivo, Texto };

struct Resposta {
  FonteResposta fonte = FonteResposta::Recibo;
  std::optional<std::string> nome;  // absent: announced with TEM_ARQ
  std::string conteudo;             // Arquivo and Texto
  std::size_t pedaco = 10000;
  std::optional<std::int64_t> anuncia;
  bool junto = false;
};

struct RoteiroConexao {
  std::optional<Acao> login, anuncio, fim_tx;
  std::map<std::int64_t, Acao> pedacos;  // by PEDACO_TX number
  std::map<std::int64_t, Acao> ok_rx;    // by OK_RX number
  std::size_t fatia = 0;                 // 0: each message in one write
  Recibo recibo;
  Resposta resposta;
};

struct Roteiro {
  RoteiroConexao comum;
  std::vector<RoteiroConexao> blocos;
  std::vector<std::pair<std::string, RoteiroConexao>> blocos_por_nome;  // "nome"
  // Connection n (from 1).
  const RoteiroConexao& Para(int n) const {
    return n >= 1 && static_cast<std::size_t>(n) <= blocos.size() ? blocos[n - 1] : comum;
  }
  // The first name block whose prefix begins the announced name; null when none.
  const RoteiroConexao* ParaNome(const std::string& nome) const {
    for (const auto& [prefixo, bloco] : blocos_por_nome) {
      if (nome.compare(0, prefixo.size(), prefixo) == 0) return &bloco;
    }
    return nullptr;
  }
};

inline constexpr std::size_t kMaxTextoAcao = 1 << 20;
inline constexpr std::size_t kMaxArquivoResposta = 64u << 20;

// Reads the script file: true, or false with the line number (0 for the file
// itself) and the reason.
bool LerRoteiro(const std::string& caminho, Roteiro& roteiro, int& linha, std::string& motivo);
// The same over a text, for the tests.
bool AnalisarRoteiro(const std::string& texto, Roteiro& roteiro, int& linha, std::string& motivo);

}  // namespace servidor
