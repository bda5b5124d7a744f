// The run's transcript, D/transcricao.txt: one line per message each way,
// the checks and how each connection ended. Violations also go to stderr.
// No credential or password byte is written, and piece data only by size.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace servidor {

class Transcricao {
 public:
  // false when the file cannot be created. acrescentar keeps what an earlier
  // run wrote.
  bool Abrir(const std::string& caminho, bool acrescentar = false);
  ~Transcricao();

  void Linha(int conexao, std::string_view texto);
  void Violacao(int conexao, std::string_view texto);
  int Violacoes() const { return violacoes_.load(); }

  // Printable Latin-1 as it is, the rest as \xHH (\n and \r by name).
  static std::string Visivel(std::string_view bytes);

 private:
  void Escrever(const std::string& linha);
  std::mutex trava_;
  int fd_ = -1;
  std::atomic<int> violacoes_{0};
};

}  // namespace servidor
