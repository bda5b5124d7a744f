// Simple file work exported by every deliverable that carries the support
// library: a line reader over one process-wide text file, copy, move and size.
//
// Each routine returns 0 on success and -1 on failure (LerRegistroArquivo: 1
// for a line, 0 at the end), puts a Portuguese message into (msg, tam) on
// failure and logs it at level 3 behind its code.
#pragma once

#include "support/exportar.h"

// Opens the text file that LerRegistroArquivo reads (O_NOFOLLOW, a regular
// file, close-on-exec). A file still open is closed first.
ZUV_EXPORTAR int AbrirArquivoBinario(const char* nome, char* msg, int tam);

// One line of at most tamanho - 1 characters, cut at its first CR and its
// first line feed; a longer line continues as the next. 1 with the line and
// its length; 0 at the end of the file (empty buffer, length 0, file closed);
// -1 on a read error (file closed) or with no open file.
ZUV_EXPORTAR int LerRegistroArquivo(char* buffer, int tamanho, char* msg, int tam, int* comprimento);

// Closes the file if open; always 0.
ZUV_EXPORTAR int FecharArquivoBinario(void);

// Copies through a temporary name in the target's folder, keeping mode and
// modification time. With falhar_se_existe 1 a taken target fails and stays
// untouched; with 0 it is replaced in one rename.
ZUV_EXPORTAR int CopiarArquivo(const char* origem, const char* destino, int falhar_se_existe, char* msg,
                               int tam);

// Moves without ever replacing an existing file (MoverSemSubstituir).
ZUV_EXPORTAR int MoverArquivo(const char* origem, const char* destino, char* msg, int tam);

// The file's size as size / 1000000000 (mais) and size % 1000000000 (menos).
ZUV_EXPORTAR int ObterTamanhoArquivo(const char* nome, int* mais, int* menos, char* msg, int tam);
