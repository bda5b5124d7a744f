// Scrambled record files: fixed-size records whose text is scrambled so that
// it cannot be read or edited with a text editor (parameter file, receipts,
// agenda files), and the scrambler itself.
//
// LeitorCripto and GravadorCripto each own one file; threaded callers use
// their own objects. The exported C routines run over one default reader and
// one default writer, each behind a mutex, so a second opener gets E#C0100 or
// E#C0113 instead of a data race.
//
// The writer writes "<name>.temp" in the same folder and only Fechar puts it
// in place (fsync, rename over the name): a reader never sees half a file, and
// a failed or abandoned writer leaves the earlier file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "support/exportar.h"

// ---- Layouts ----
inline constexpr std::size_t kTamRegistroCripto = 256;
inline constexpr std::size_t kTamRegistroAgenda = 260;
inline constexpr int kMaxTextoCripto = 255;    // RegistroCripto and RegistroAgenda
inline constexpr int kMaxTextoCriptoEx = 203;  // RegistroCriptoEx
inline constexpr std::size_t kTamCampoEx = 32;  // the caller's 32 bytes, as they are
inline constexpr std::size_t kTamTextoEx = 12;  // the caller's text, zero-filled
inline constexpr std::size_t kTamConferidoEx = kTamCampoEx + kTamTextoEx;  // under the CRC
inline constexpr std::size_t kTamCaudaEx = kTamConferidoEx + 4;            // fields and CRC
inline constexpr std::size_t kTamMaxNomeCripto = 200;  // characters of a name in messages

// Length byte, text scrambled, filler.
struct RegistroCripto {
  std::uint8_t tamanho;
  char texto[kTamRegistroCripto - 1];
};
// Length byte, then scrambled in one pass: text, 32-byte field, 12-byte text,
// CRC-32 (little-endian) of the two fields; filler.
struct RegistroCriptoEx {
  std::uint8_t tamanho;
  std::uint8_t corpo[kTamRegistroCripto - 1];
};
// A RegistroCripto and the little-endian serial of the disk holding the program.
struct RegistroAgenda {
  RegistroCripto registro;
  std::uint8_t serie[4];
};
static_assert(sizeof(RegistroCripto) == kTamRegistroCripto);
static_assert(sizeof(RegistroCriptoEx) == kTamRegistroCripto);
static_assert(sizeof(RegistroAgenda) == kTamRegistroAgenda);

// ---- Scrambler ----
// Both start from the seed on every call; input and output may be one buffer.
// 0, or -1 for a null buffer or a negative count.
ZUV_EXPORTAR int Encripto(const char* entrada, char* saida, int quantidade);
ZUV_EXPORTAR int Decripto(const char* entrada, char* saida, int quantidade);

// ---- Disk serial of agenda records ----
// Gives the serial of the disk holding the program: 0, or -1 with msg.
using ProvedorNumeroSerie = std::function<int(std::uint32_t& serie, std::string& msg)>;
// Replaces the provider (an empty one restores ObterNumeroSerie) and forgets
// the serial taken. Set it before threads read agenda records.
void DefinirProvedorNumeroSerie(ProvedorNumeroSerie provedor);

// ---- Objects ----
// Each routine returns 0 for success and -1 for failure (LerAgenda: -2 for a
// record of another disk; LerEx: 1 or 0, see there). On failure msg holds the
// message, which is also logged at level 3 behind its code; on success an
// empty text. The end of the file closes the reader and gives -1 with msg
// empty.
class LeitorCripto {
 public:
  LeitorCripto() = default;
  ~LeitorCripto();
  LeitorCripto(const LeitorCripto&) = delete;
  LeitorCripto& operator=(const LeitorCripto&) = delete;

  int Abrir(const std::string& nome, std::string& msg);
  int Ler(char* buffer, int tamanho, std::string& msg, int& comprimento);
  // hexa: null, or at least 33 bytes: the stored 32-byte field and a zero
  // byte. With hexa the result is 1 when the record's CRC is right, else 0.
  int LerEx(char* buffer, int tamanho, std::string& msg, int& comprimento, char* hexa);
  int LerAgenda(char* buffer, int tamanho, std::string& msg, int& comprimento);
  void Fechar();
  bool Aberto() const { return fd_ >= 0; }

 private:
  // Up to n bytes, looping until n or the end: the count, or -1 (errno set).
  long LerPedaco(void* destino, std::size_t n);
  int fd_ = -1;
  std::string nome_;
};

class GravadorCripto {
 public:
  GravadorCripto() = default;
  ~GravadorCripto();  // an abandoned file is removed, never put in place
  GravadorCripto(const GravadorCripto&) = delete;
  GravadorCripto& operator=(const GravadorCripto&) = delete;

  int Criar(const std::string& nome, std::string& msg);
  int Gravar(const char* texto, std::string& msg);
  // campo: 32 bytes taken as they are; texto12: at most its first 12 bytes.
  int GravarEx(const char* texto, const char* campo, const char* texto12, std::string& msg);
  int GravarAgenda(const char* texto, std::string& msg);
  // Puts the file in place: 0; or -1 with E#C0129 (a write failed before, or
  // the fsync or the rename failed), leaving no file of this writer behind.
  // Closed already: 0.
  int Fechar(std::string& msg);
  bool Aberto() const { return fd_ >= 0; }

 private:
  int GravarRegistro(const void* registro, std::size_t n, const char* cod_erro,
                     const char* cod_incompleto, std::string& msg);
  void Abandonar();
  int fd_ = -1;
  int erro_ = 0;  // errno of the first failed write; 0 while all went well
  std::string nome_;        // for messages, cut to kTamMaxNomeCripto
  std::string destino_;     // the final name
  std::string temporario_;  // "<destino>.temp"
};

// ---- Exports over the default reader and writer ----
ZUV_EXPORTAR int AbrirArquivoCripto(const char* nome, char* msg, int tam);
ZUV_EXPORTAR int CriarArquivoEncripto(const char* nome, char* msg, int tam);
ZUV_EXPORTAR int FecharArquivoCripto(void);
// -1 with "E#C0129: ..." in the log when the file could not be put in place.
ZUV_EXPORTAR int FecharArquivoEncripto(void);
ZUV_EXPORTAR int GravarArquivoEncripto(const char* texto, char* msg, int tam);
ZUV_EXPORTAR int GravarArquivoEncriptoEx(const char* texto, const char* campo,
                                         const char* texto12, char* msg, int tam);
ZUV_EXPORTAR int GravarArquivoAgenda(const char* texto, char* msg, int tam);
ZUV_EXPORTAR int LerArquivoCripto(char* buffer, int tamanho, char* msg, int tam, int* comprimento);
ZUV_EXPORTAR int LerArquivoCriptoEx(char* buffer, int tamanho, char* msg, int tam,
                                    int* comprimento, char* hexa, void* reservado);
ZUV_EXPORTAR int LerArquivoAgenda(char* buffer, int tamanho, char* msg, int tam, int* comprimento);
