// A stand-in for libzuvcheck.so in zuvcheckrun's tests (same file name and
// SONAME). It appends its four arguments, tab-separated, to the file named by
// ZUVCHECK_STUB_REGISTRO, then does what ZUVCHECK_STUB says: "" returns 1;
// "fifo:<path>" reads the FIFO until its writer closes it, then returns 1;
// "sigsegv" raises SIGSEGV.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" __attribute__((visibility("default"))) int zuvcheck(const char* arquivo, const char* nivelLog,
                                                               const char* arquivoLog, const char* tamanhoLog) {
  if (const char* registro = std::getenv("ZUVCHECK_STUB_REGISTRO")) {
    std::string linha;
    for (const char* a : {arquivo, nivelLog, arquivoLog, tamanhoLog}) {
      if (!linha.empty()) linha += '\t';
      linha += a != nullptr ? a : "(nulo)";
    }
    linha += '\n';
    const int fd = open(registro, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (write(fd, linha.data(), linha.size()) < 0) {
        // Nothing to do: the test sees the missing line.
      }
      close(fd);
    }
  }
  const char* modo = std::getenv("ZUVCHECK_STUB");
  if (modo == nullptr) return 1;
  if (std::strncmp(modo, "fifo:", 5) == 0) {
    const int fd = open(modo + 5, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
    return 1;
  }
  if (std::strcmp(modo, "sigsegv") == 0) raise(SIGSEGV);
  return 1;
}
