// What the harnesses that break zuvsend's road (the crash harness, the
// fault-injection harness) share: the two-authority installation they run
// on, and the check of a road's end from the folders, the history and the
// server double's records:
//   - every document in exactly one place: waiting, rejected with its
//     ".erro.xml" or validation report, or sent with a stored receipt;
//   - each received with a stored receipt at most once (the RCAD package of
//     a sent TEF-DIMP too);
//   - nothing half-written anywhere in the installation.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/instalacao/instalacao_zuvsend.h"

namespace conferencia_estrada {

// An installation for JW and SP: TEF, TEF-DIMP and RCAD serving both (the
// UF comes from the package header), JW through endereco_jw and SP through
// the same server written another way (by default 127.0.0.1 and "127.1"),
// so each authority has an access and a connection test of its own. The
// general waiting time is not set here.
OpcoesInstalacao OpcoesDuasAutoridades(const std::string& endereco_jw = "127.0.0.1",
                                       const std::string& endereco_sp = "127.1");

// The double's script for those runs: a receipt protocol of its own per
// connection, starting at protocolo_base, and the synchronisation and
// connection test answered by name.
std::string RoteiroDuplo(const std::string& protocolo_base);

struct Documento {
  std::string nome;  // unique in the run, and no name a substring of another's
  std::string tipo, uf;
  std::string conteudo;
};

// The transfer file's data, deciphered and inflated: the package as it was
// in the encrypted folder, whose zip names its files in clear. Empty when
// the bytes are no whole transfer file.
std::string DadosTransferencia(const std::string& arquivo);

// One connection of the double, from its transcript.
struct Conexao {
  int numero = 0;
  std::string nome;       // the announced file
  bool fim_tx = false;    // the whole file came
  bool terminou = false;  // the double wrote its end
  bool pedacos = false;   // some piece came
  std::string protocolo;  // of the receipt it answered
};
std::map<int, Conexao> Conexoes(const std::string& transcricao);

// The synchronisation's and the connection test's files, no document's.
bool Especial(const std::string& nome);

struct Balanco {
  int enviados = 0, rejeitados = 0, esperando = 0;
  int reenvios = 0;               // receptions whose receipt was never stored
  int recibos_nao_guardados = 0;  // receipts received, left in the temporary folder
  std::vector<std::string> violacoes;  // each a line saying what is wrong
};

// The check of the road's end for docs on the installation. pasta_duplo is
// the double's folder ("transcricao.txt", "recebido-<n>.bin"); only its
// connections numbered above desde_conexao are read.
Balanco Conferir(const InstalacaoZuvsend& inst, const std::vector<Documento>& docs, const std::string& pasta_duplo,
                 int desde_conexao = 0);

// A process of the installation's programs (zuvsend and what it starts).
struct Processo {
  int pid;
  int pai;
  bool lote;  // zuvsend's batch child
};
// Every such process still running (zombies left out), with its parent.
std::vector<Processo> ProcessosDa(const InstalacaoZuvsend& inst);

// The highest connection number of the double's transcript so far.
int UltimaConexao(const std::string& pasta_duplo);

}  // namespace conferencia_estrada
