// The two steps of a durable write that a writer of a named form (a
// ".temp", ".NOVO" or ".parcial" file the format gives, a temporary beside
// its target) takes itself; the unnamed form is ArquivoTemporario
// (platform/copia_arquivo.h), a move without replacing MoverSemSubstituir
// (platform/arquivos.h). Only platform/ calls fsync and rename, so every
// durable write goes through here. Both keep the calls' own convention: 0,
// or -1 with errno set.
#pragma once

// The file's data and size on disk (fsync).
int SincronizarArquivo(int fd);

// origem, written and flushed, replaces destino in one rename: a reader
// finds the old file or the new one, never none.
int RenomearSubstituindo(const char* origem, const char* destino);
