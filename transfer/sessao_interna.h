// What the session's files share among themselves.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "support/parametros.h"
#include "transfer/sessao_transmissao.h"

// The one mutex of the package examination and the receipt writer.
std::mutex& MutexExameComprovante();
// The session's tables: those the examination took, else the transfer
// client's (then kept in the session). May be null.
std::shared_ptr<const TabelasParametros> TabelasSessao(SessaoTransmissao& sessao);
std::string VersaoProgramaSessao();
std::string CNPJCertificadoSessao();
// The message, cut to the session's 399 characters.
void DefinirMensagemSessao(SessaoTransmissao& sessao, std::string texto);
// The server and password of the session's InfoDocVorn entry; false when the
// tables do not name them.
bool DadosAcessoSessao(SessaoTransmissao& sessao, std::string& host, std::string& senha);
// One exchange of pasta/arquivo on the row: the result; recebido gets the
// stored answer's path (the folder and its bare name), or empty.
int TrocarArquivoSessao(SessaoTransmissao& sessao, int linha, const std::string& pasta,
                        const std::string& arquivo, std::string& recebido);
