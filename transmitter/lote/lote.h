// The batch packer: one "-Lote -<UF> -<kind>" child of the packing
// dispatcher. It takes up to ten waiting documents of its pair, and for each
// one validates it, signs it with the e-CNPJ certificate, writes its receipt
// text and has the packer library make the package in the encrypted folder
// ("<name>.temp", then "<name>.zip"). Its progress lines go to standard
// output, which the dispatcher reads; its exit code says how the run ended.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "configuracao/configuracao.h"
#include "transmitter/validacao/execucao_validacao.h"

struct ValoresPartida;
class BibliotecaZuvPack;

inline constexpr int kMaxArquivosLote = 10;
inline constexpr std::size_t kTamMensagemCertificados = 300;
inline constexpr std::size_t kTamCNPJLote = 15;  // 14 digits and the zero byte

// Exit codes of a "-Lote" run.
inline constexpr int kLoteNormal = 0;
inline constexpr int kLoteFalhaCertificados = 1;   // also: kind folder not created
inline constexpr int kLoteFalhaZuvPack = 2;        // also: kind folder not a folder
inline constexpr int kLoteFalhaCriarUF = 3;
inline constexpr int kLoteUFNaoPasta = 4;
inline constexpr int kLoteFalhaParametros = 5;
inline constexpr int kLoteSemDestino = 6;
inline constexpr int kLoteEspera = 7;  // documents stay for a passing fault of the machine (no space, EIO...)
inline constexpr int kLoteFalhaRemover = 10;
inline constexpr int kLoteExcecao = 100;

inline constexpr char kFaseAssinatura[] = "assinatura";
inline constexpr char kFaseCompactacao[] = "compactação";
inline constexpr char kFaseCompactacaoRCAD[] = "compactação RCAD";

// What a run takes from its surroundings; tests replace each.
struct AmbienteLote {
  std::string pasta_programa;  // with its trailing "/"; empty: the running program's
  AmbienteValidacao validacao;
  // Free bytes of a folder: 0 with livres, or an errno value. Empty: statvfs.
  std::function<int(const std::string& pasta, std::uint64_t& livres)> espaco_livre;
};

// The entry of the "-Lote -<UF> -<kind>" mode: the child's exit code.
int ExecutarLoteEmpacotamento(const ValoresPartida& valores);
int ExecutarLoteEmpacotamento(const ValoresPartida& valores, const AmbienteLote& ambiente);

// One run for uf and tipo (GerarPacotes); the exit code above.
int GerarPacotes(const std::string& uf, const std::string& tipo, const AmbienteLote& ambiente,
                 const std::array<int, 3>& versao_programa);

// The single-file modes: 1 when the file passed validation, 0 otherwise.
int SoValidarArquivo(const std::string& arquivo, const AmbienteLote& ambiente = {});
int ValidarEmpacotarArquivo(const std::string& uf, const std::string& tipo, const std::string& arquivo,
                            const AmbienteLote& ambiente = {});

// ---- Pieces, exposed for tests ----

// A document entry of the folder list, "path!size!time".
struct EntradaLote {
  std::string caminho;
  std::int64_t tamanho = 0;
  std::int64_t modificacao = 0;
};
bool LerEntradaLote(const std::string& texto, EntradaLote& entrada);

// "<pasta>/<uf>_<tipo>_YYYYMMDD-hhmmss-<seq>-<pid>-<tid>" (local time): the
// sequence number of indice restarts at 0 whenever the second differs from
// the one the index last used, and grows by one after each name.
std::string NomePacoteLote(const std::string& pasta, const std::string& uf, const std::string& tipo, int indice,
                           std::int64_t agora);
// Removes from the encrypted folder the unfinished packages (".temp", and
// whatever the packer left beside one) of batch children that no longer run:
// a name "<uf>_<tipo>_YYYYMMDD-hhmmss-<seq>-<pid>-<tid>..." that does not end
// in ".zip", whose process id is not a running process. A finished package,
// a running child's work and the packages of a process that left a packing
// record in pasta_registros (registro_empacotamento.h) are never touched.
// The number removed.
int RemoverPacotesIncompletos(const std::string& pasta_encriptados, const std::string& pasta_registros = "");
// Removes from the temporary folder the signing key files
// "temp_<uf>_<kind>_<pid>.dat" of processes that no longer run (killed while
// they signed): the key must not stay on disk. The number removed.
int RemoverChavesOrfas(const std::string& pasta_temporaria);
// Over the configured folders, at the service's start (par empty: no child
// runs yet, so every dead run's records) and at every batch run (par
// "<uf>_<tipo>_": its own pair's, as only one child of a pair runs at a
// time): the packing records of runs that no longer run finished or undone
// (RetomarEmpacotamentos), then both removals above. Returns the documents
// whose record is still owed: packed, they must not be taken again.
std::set<std::string> RemoverRestosDeFilhosMortos(const ConfiguracaoTEF& cfg, const std::string& par = "");
// Removes from a kind's UF folder what a run killed while it cleaned up left
// beside a document that is gone: the signature ".p7b", the validation
// report ".validacao.xml", the summary ".rcad.txt" and, for "TEF-PDF", the
// text extract "<pdf>.txt". Each is made again for a document still there.
// The number removed.
int RemoverCompanheirosOrfaos(const std::string& pasta_uf, const std::string& tipo);
// Forgets the sequence numbers (tests).
void ReiniciarSequenciasLote();

// The number with "." between groups of three digits.
std::string FormatarTamanho(std::uint64_t bytes);

// The progress line "<phase> [processo: "<pid>" ]arquivo: "<path>" tamanho:
// "<size>" progresso: "<text>"\n".
std::string LinhaProgresso(const std::string& fase, int pid, const std::string& arquivo, std::uint64_t tamanho,
                           const std::string& progresso);

// The base name holds a byte below 0x20 or above 0x7F.
bool NomeNaoASCII7(const std::string& caminho);
