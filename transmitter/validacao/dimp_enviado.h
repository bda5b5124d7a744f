// The DIMP duplicate check: whether the same DIMP file (by its SHA-256) was
// already sent to the same authority, answered from the TEF-DIMP ".RCB"
// receipts of the UF in the receipts folder. Each receipt file is read once
// per process; what it acknowledges stays in memory.
//
// Both caches are shared by every send thread and guarded by one mutex, held
// for the whole call (the reading and the log lines included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

inline constexpr std::size_t kTamRegistroComprovanteDimp = 10000;  // one record read
inline constexpr std::size_t kTamSha256Texto = 64;                 // hex characters
inline constexpr char kClasseTEFDIMP = 'W';                        // "<UF>_W...RCB"
inline constexpr char kExtensaoComprovanteDimp[] = ".RCB";         // any case
inline constexpr int kTamQuandoDimp = 20;         // the caller's "dd/mm/aaaa hh:mm:ss"
inline constexpr int kTamComprovanteDimp = 100;   // the caller's receipt path

// What one receipt says about one sent file.
struct EnvioDimp {
  std::string uf, tipo;
  std::string protocolo;  // "%09d", or empty
  std::string data;       // "%02d/%02d/%04d", or empty
  std::string hora;       // "%02d:%02d:%02d", or empty
  std::string sha256;
  std::int64_t segundos = 0;      // the receipt's date and time, local
  std::string arquivo;            // the receipt file
  std::int64_t modificacao = 0;   // its modification time, ns since 1970
};

class VerificadorDimpEnviado {
 public:
  // pasta: the receipts folder; empty takes the configuration's "Pasta para
  // recebimento dos comprovantes" on each call.
  explicit VerificadorDimpEnviado(std::string pasta = {}) : pasta_(std::move(pasta)) {}
  VerificadorDimpEnviado(const VerificadorDimpEnviado&) = delete;
  VerificadorDimpEnviado& operator=(const VerificadorDimpEnviado&) = delete;

  // 1 when a receipt of the same UF, kind and SHA-256 (compared as text) is
  // known: quando gets "<date> <time>" of the receipt and comprovante its
  // path, each cut to its size; 0 otherwise. New receipt files are read
  // first; a receipt that cannot be read is tried again on the next call.
  int Verificar(const char* uf, const char* tipo, const char* sha256, char* quando, int tam_quando,
                char* comprovante, int tam_comprovante);

  // Forgets both caches, as a restart would.
  void Esquecer();

 private:
  void LerComprovantes(const std::string& pasta, const std::string& uf, const std::string& tipo);
  // false when the file could not be opened or read to its end.
  bool LerComprovante(const std::string& caminho, std::int64_t modificacao, const std::string& uf,
                      const std::string& tipo);

  const std::string pasta_;
  std::mutex trava_;
  std::map<std::string, std::int64_t> lidos_;   // receipt path -> modification time (ns)
  std::map<std::string, EnvioDimp> enviados_;   // "<UF>;<kind>;<SHA-256>"
};

// The process-wide check (the configuration's receipts folder), as the
// package examination calls it with "TEF-DIMP", 20 and 100.
int VerificarSeArquivoDimpJaFoiEnviado(const char* uf, const char* tipo, const char* sha256, char* quando,
                                       int tam_quando, char* comprovante, int tam_comprovante);
// Forgets the process-wide caches. For tests.
void EsquecerComprovantesDimp();
