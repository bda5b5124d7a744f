// Copying a file through a temporary in the target's folder, and the pieces
// of that path: the checked opening of a file named from outside, reading to
// the end and whole writes. The owned descriptor is platform/descritor_arquivo.h,
// the temporary that removes itself unless placed platform/gravacao_duravel.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/descritor_arquivo.h"
#include "platform/gravacao_duravel.h"

// Opens a file named from outside for reading: close-on-exec, O_NOFOLLOW,
// and it must be a regular file (EISDIR for a folder, EINVAL for anything
// else that is not regular). A FIFO does not block the opening.
// Returns 0 or an errno value.
int AbrirArquivoRegular(const std::string& nome, DescritorArquivo& arquivo);

// fstat's an open descriptor and checks that it is a regular file: 0, EISDIR
// for a folder, EINVAL for anything else, or the errno value of fstat.
// estado, when given, receives the status whenever fstat succeeds.
int ConferirArquivoRegular(int fd, struct stat* estado = nullptr);

// Writes every byte, looping over partial writes; 0 or an errno value (EIO
// when a write makes no progress). gravados, when given, receives the number
// of bytes written, so that a caller can tell a failed from a short write.
int GravarTudo(int fd, const void* bytes, std::size_t tamanho, std::size_t* gravados = nullptr);

// Reads up to tamanho bytes, looping over short reads: the count (less only
// at the end of the file), or -1 with errno set.
long LerTudo(int fd, void* destino, std::size_t tamanho);

// The same loop over a given call of the form of write(2), for a module that
// puts its own write in place in tests.
using ChamadaGravar = ssize_t (*)(int fd, const void* bytes, std::size_t tamanho);
int GravarTudoCom(ChamadaGravar gravar, int fd, const void* bytes, std::size_t tamanho,
                  std::size_t* gravados = nullptr);

// What reading to the end does when the file holds more than the limit.
enum class ExcessoLeitura {
  Falhar,  // EFBIG; no byte beyond the limit is read past the first
  Cortar,  // stop at the limit: the first limite bytes are the content, 0
};

// Reads from the descriptor's offset to the end of the file into conteudo
// (replacing what it held), looping over short reads and EINTR; never reads
// more than one byte beyond limite, so a file that grows or never ends (a
// FIFO, /proc) is bounded. Returns 0 or an errno value; on failure conteudo
// holds what was read.
int LerAteFim(int fd, std::string& conteudo, std::size_t limite,
              ExcessoLeitura excesso = ExcessoLeitura::Falhar);

// The same loop over a given call of the form of read(2), for tests.
using ChamadaLer = ssize_t (*)(int fd, void* destino, std::size_t tamanho);
int LerAteFimCom(ChamadaLer ler, int fd, std::string& conteudo, std::size_t limite,
                 ExcessoLeitura excesso = ExcessoLeitura::Falhar);

// Copies origem (a regular file, not a symbolic link) to destino through an
// ArquivoTemporario, keeping its permission bits and modification time. With
// substituir false a taken destino gives EEXIST and nothing changes; with
// substituir true destino is replaced in one rename. Readers of destino never
// see half a file, and no failure leaves a temporary file behind.
// Returns 0 or an errno value.
int CopiarViaTemporario(const std::string& origem, const std::string& destino, bool substituir);

// For tests: the write and in-kernel copy calls behind GravarTudo and the
// copy. copiar has the form of copy_file_range from the current offsets; an
// errno of ENOSYS, EXDEV, EINVAL or EOPNOTSUPP falls back to read and write.
// nullptr restores the system calls. Set it before any thread copies.
struct OperacoesArquivo {
  ssize_t (*gravar)(int fd, const void* bytes, std::size_t tamanho);
  ssize_t (*copiar)(int origem, int destino, std::size_t tamanho);
};
void DefinirOperacoesArquivo(const OperacoesArquivo* operacoes);
