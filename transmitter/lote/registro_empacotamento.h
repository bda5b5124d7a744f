// The record that carries one document's packing across a kill. Once the
// first package of a document takes its ".zip" name the send queue may take
// it at once, so from then on the document must not be packed again: its
// removal, and the rename of the packages still under ".temp", are owed. The
// batch writes this record durably before anything the send queue can see,
// makes the packages visible (the main one first: its rename is the moment
// the packing is done), removes the document and its companions, and removes
// the record last. A run that finds the record of a run that no longer runs
// finishes what that run owed (the main package is no longer a ".temp") or
// undoes it (it still is: the document stays and is packed again).
//
// The record lies in the temporary folder, "lote_<main package's name>.registro",
// so its name carries the writer's process id, UF and kind.
#pragma once

#include <set>
#include <string>
#include <vector>

struct RegistroEmpacotamento {
  std::string uf, tipo;              // of the batch, for the removals' trace lines
  std::vector<std::string> pacotes;  // package paths without ".temp" or ".zip"; the main one first
  std::string guardado;              // the validation report's copy among the receipts; may be empty
  std::vector<std::string> remover;  // the document first, then its companions
  // Each package's "CRIEI" history line, written right after its rename by
  // whoever renames it (so once); empty: none.
  std::vector<std::string> historico;
};

// "<pasta>/lote_<base name of pacote_principal>.registro".
std::string CaminhoRegistroEmpacotamento(const std::string& pasta, const std::string& pacote_principal);

// Writes the record durably (a temporary file flushed, placed under its name
// without replacing, the folder flushed): 0, or an errno value (EINVAL for
// a path holding a line feed), and then no record exists.
int GravarRegistroEmpacotamento(const std::string& caminho, const RegistroEmpacotamento& r);
// 0, an errno value, or EINVAL when the file is no record.
int LerRegistroEmpacotamento(const std::string& caminho, RegistroEmpacotamento& r);

// Undoes a packing whose main package is still a ".temp": the report's copy
// among the receipts, then the record, then every ".temp". The record goes
// before the packages, so a kill in between leaves only what the removal of
// a dead run's unfinished packages takes.
void DesfazerEmpacotamento(const std::string& caminho, const RegistroEmpacotamento& r);

// Moves a finished package from its ".temp" to its ".zip" name (trace line,
// and "<codigo>: Erro em MoveFile: %d - %s" on failure): true when it is
// there, also when only the folder's flush failed after the rename.
bool MoverPacote(const std::string& de, const std::string& para, const char* codigo);

// Each package still under ".temp" takes its ".zip" name (no replacing),
// then its history line is written; false when one cannot.
bool TornarPacotesVisiveis(const RegistroEmpacotamento& r);

// After the main package is visible: the other packages renamed, the
// document and its companions removed, then the record. False, with the
// record kept, when a package cannot take its name or the document cannot
// be removed: a later run finishes it, and the document is not packed again
// meanwhile. removeu_documento, when given, says whether the document went.
bool ConcluirEmpacotamento(const std::string& caminho, const RegistroEmpacotamento& r,
                           bool* removeu_documento = nullptr);

// The records in pasta of runs that no longer run whose name starts with
// "lote_" + prefixo ("<uf>_<tipo>_"; empty: every record), each finished or
// undone as its main package says. Returns the documents whose record is
// still owed afterwards: they must not be packed in this run.
std::set<std::string> RetomarEmpacotamentos(const std::string& pasta, const std::string& prefixo);

// Whether pasta holds a record written by process pid: a dead run's
// unfinished packages are then owed to its record, not removed.
bool HaRegistroDoProcesso(const std::string& pasta, int pid);

// The process id of a package name "<uf>_<kind>_<stamp>...", 0 when the name
// is not one: the fourth "-" field of the stamp (the kind may hold a "-").
int PidDoPacote(const std::string& nome);

// pid is a process that has ended (a zombie counts) and is not this one.
bool ProcessoDoLoteTerminou(int pid);
