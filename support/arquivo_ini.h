// INI file access: one line scanner with two ways of matching, and one
// rewrite routine.
//
// Strict (the library's own profile routines, Windows names and argument
// order): "[name]" at the very start of a line, "key=" at the very start of a
// line, both case-sensitive, no blanks allowed; the value is the rest of the
// line. An empty value reads as the default. Traces at level 7.
//
// Windows-style (for what called the Windows profile functions): a header's
// first non-blank character is "["; a key line holds "=" and does not begin
// with ";"; names, keys and values are trimmed of blanks and tabs, one pair of
// enclosing quotes is dropped from the value, names compare without case
// (IgualSemCaixa). No traces.
//
// Both: lines end with LF (a CR before it is dropped), only their first
// kTamLinhaIni characters are matched, and the first section header and the
// first key line win. Writers rewrite the whole file into a temporary file in
// its folder and rename it into place, keeping mode, owner and group, so a
// reader sees the old or the new file, never a part; a failure leaves the
// file untouched. Writers are not coordinated with each other: a lock that
// must hold across writes is an flock on a lock file beside it, because every
// write gives the file a new inode.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kTamLinhaIni = 30000;
// A larger file is not read (it is not a configuration file).
inline constexpr std::size_t kTamMaximoArquivoIni = 16u << 20;
// The buffer GetPrivateProfileInt reads into: six characters of the value.
inline constexpr int kTamBufferInteiroIni = 7;

// ---- Strict family ----

// The key's value into buf (at most tam - 1 characters); when the file,
// section or key is missing or the value is empty, padrao (cut likewise), or
// an empty text without padrao. Returns the characters placed in buf. A
// nullptr key gives an empty text and 0.
int GetPrivateProfileString(const char* secao, const char* chave, const char* padrao, char* buf,
                            int tam, const char* arquivo);
// The first six characters of the value as a decimal number (0 for a
// non-number), or padrao without a value.
int GetPrivateProfileInt(const char* secao, const char* chave, int padrao, const char* arquivo);
// Sets chave to valor in secao; valor nullptr deletes the key, chave nullptr
// deletes the section (keeping its lines that begin with ";"). Creates a
// missing file (mode 0600) when secao and chave are given. 1 when the file was
// changed, else 0 (with E#C0800..E#C0804 on failure).
int WritePrivateProfileString(const char* secao, const char* chave, const char* valor,
                              const char* arquivo);

// ---- Windows-style family ----

// The value, "" for an empty one, padrao when the file, section or key is missing.
std::string LerTextoPerfil(std::string_view secao, std::string_view chave, std::string_view padrao,
                           const std::string& arquivo);
// A sign and leading digits of the value (0 without digits); padrao when the
// value is missing, empty or out of range.
int LerInteiroPerfil(std::string_view secao, std::string_view chave, int padrao,
                     const std::string& arquivo);
// As WritePrivateProfileString with these rules; valor nullopt deletes the key.
int GravarTextoPerfil(std::string_view secao, std::string_view chave,
                      std::optional<std::string_view> valor, const std::string& arquivo);

// The file a write goes to: the one a link points to, so the link stays (a
// dangling link: its errno, never replaced by a file); else the name itself.
int ResolverAlvo(const std::string& arquivo, std::string& alvo);

// ---- Content read once ----

// A file's text read once, looked up with either family's rules (and, for the
// strict one, its traces, naming the file given to Ler). Immutable: any thread
// may read it.
class ConteudoIni {
 public:
  ConteudoIni() = default;  // no file: every lookup gives its default
  ConteudoIni(std::string texto, std::string arquivo);

  // Reads arquivo once through one close-on-exec descriptor. A missing,
  // unreadable, non-regular or too large file gives an empty content with
  // Existe() false; erro (if given) receives 0 or the errno, estado (if given)
  // the fstat of the descriptor read.
  static ConteudoIni Ler(const std::string& arquivo, struct stat* estado = nullptr, int* erro = nullptr);

  bool Existe() const { return existe_; }
  const std::string& Texto() const { return texto_; }
  const std::string& Arquivo() const { return arquivo_; }

  // Same results and traces as the file routines of the same names.
  int GetPrivateProfileString(const char* secao, const char* chave, const char* padrao, char* buf,
                              int tam) const;
  int GetPrivateProfileInt(const char* secao, const char* chave, int padrao) const;
  std::string LerTextoPerfil(std::string_view secao, std::string_view chave, std::string_view padrao) const;
  int LerInteiroPerfil(std::string_view secao, std::string_view chave, int padrao) const;

 private:
  std::string texto_;
  std::string arquivo_;
  bool existe_ = false;
};
