// The two short threads of a server access: the parameter synchronisation
// with the home state's server and the connection test "TESTECNX.TXT", whose
// answer must repeat the line sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/sessao_transmissao.h"
#include "transmitter/envio/contexto_envio.h"

inline constexpr char kArquivoTesteConexao[] = "TESTECNX.TXT";
inline constexpr char kRotuloSincronizar[] = "zuvsend - SincronizarParametros";
inline constexpr char kRotuloTransmiteTeste[] = "zuvsend - TransmiteTeste";
inline constexpr std::size_t kTamMaxRespostaTeste = 999;
inline constexpr std::int64_t kTempoAcessoFalhou = 99999999;

// The check value of the test line: the 32-bit fold of the time text.
std::int32_t ValorVerificacaoTeste(std::string_view texto);
// "TESTE;%d;%s;%s;%s;%d;%d".
std::string LinhaTesteConexao(const Instante& quando, const std::string& endereco, const std::string& uf,
                              std::int32_t versao_programa, std::int32_t versao_parametros);
// The seventh field of an answer split at ";" and line feeds, or 20000.
std::int32_t VersaoParametrosDaResposta(const std::string& resposta);

// Thread procedures; linha is the session row. SincronizarParametros: 0 when
// the exchange and its conclusion succeeded, else 1. TransmiteTeste: 1 when
// the test passed, else 0.
int SincronizarParametros(ContextoEnvio& c, SessaoTransmissao& sessao, int linha);
int TransmiteTeste(ContextoEnvio& c, SessaoTransmissao& sessao, int linha);
