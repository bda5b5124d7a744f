// The one durable write: a file written whole, flushed, put in its target's
// place in one rename (or link) and the folder flushed, so that a reader
// (another process, the next run after a crash) finds the old file or the
// new one, never a part. The unnamed form is ArquivoTemporario below; the
// named forms a format gives (".temp", ".NOVO", ".parcial", or a writer's
// own name beside its target) are written by their writer and placed with
// ColocarNomeado. Only platform/ calls fsync and rename.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/descritor_arquivo.h"

// How a placed file meets a target that is already there.
enum class Colocacao {
  Substituindo,   // the target is replaced in one rename
  SemSubstituir,  // a taken target gives EEXIST and is left alone
};

// The step of a durable write that failed.
enum class PassoGravacao {
  Nenhum,
  Gravar,   // flushing or closing the written file: it is not whole on disk
  Colocar,  // the rename: the target is as it was
  Pasta,    // the folder's flush: the file is in place, its name not yet durable
};

struct [[nodiscard]] ResultadoGravacao {
  int erro = 0;  // 0 or an errno value
  PassoGravacao passo = PassoGravacao::Nenhum;
  bool Ok() const { return erro == 0; }
};

// The named form: arquivo holds the written file nome. Flushes and closes
// it, puts nome in destino's place and flushes destino's folder. nome stays
// where it is when a step before the placing fails, for its owner to remove
// (or, after EEXIST, to place again).
ResultadoGravacao ColocarNomeado(DescritorArquivo& arquivo, const std::string& nome, const std::string& destino,
                                 Colocacao colocacao);

// A file rewritten in place, or received into its final name while it is
// locked: its data and size on disk (fsync). 0, or -1 with errno set.
int SincronizarArquivo(int fd);

// The folder's entries on disk (a name added or removed): 0 or an errno
// value. A file system that cannot flush a folder (EINVAL) counts as done.
int SincronizarPasta(const std::string& pasta);

// A file written unnamed (O_TMPFILE) in the target's folder, or where the
// file system cannot, under a unique name "<target>.<pid>-<n>.temp" there.
// Colocar puts it in place; otherwise the destructor removes it. A process
// killed while it writes leaves no unnamed file behind; a named one, or the
// name an unnamed file takes for the instant of a replacing rename, is found
// by its process id (RemoverTemporariosAbandonados).
class ArquivoTemporario {
 public:
  ArquivoTemporario() = default;
  ArquivoTemporario(const ArquivoTemporario&) = delete;
  ArquivoTemporario& operator=(const ArquivoTemporario&) = delete;
  ~ArquivoTemporario();

  // Creates the file (O_EXCL, close-on-exec) with the given permission bits.
  // Returns 0 or an errno value.
  int Criar(const std::string& destino, mode_t modo);
  int Fd() const { return arquivo_.Fd(); }
  // The temporary name; empty for an unnamed file.
  const std::string& Nome() const { return nome_; }

  // Flushes the file, places it under the target (with substituir false a
  // taken target gives EEXIST and is left alone) and flushes the folder.
  // Returns 0 or an errno value; a failure before the placing removes the
  // temporary file.
  int Colocar(bool substituir) { return Colocar(substituir ? Colocacao::Substituindo : Colocacao::SemSubstituir).erro; }
  // The same, telling the step that failed: after PassoGravacao::Pasta the
  // file is in place, after any other the target is as it was.
  ResultadoGravacao Colocar(Colocacao colocacao);

 private:
  void Remover();
  int DarNome(std::string& nome);

  DescritorArquivo arquivo_;
  std::string nome_;
  std::string destino_;
};

// The process id in the name of a temporary of ArquivoTemporario,
// "<target>.<pid>-<n>.temp" with a target of at least one byte; 0 when the
// name is not one.
int PidDoTemporario(std::string_view nome);

// Removes from pasta (not from its subfolders) the temporaries of
// ArquivoTemporario whose writer is gone: regular files of this user whose
// process no longer runs, or whose id now belongs to a program outside this
// program's folder. A temporary of a live writer of ours (another thread,
// a batch child, zuvconfig) is never touched, nor one whose process cannot
// be told. Returns the number of files removed.
int RemoverTemporariosAbandonados(const std::string& pasta);
