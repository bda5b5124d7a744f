// Stand-in for the outside crash-report program: appends its arguments, as
// one tab-separated line, to "XCrashReport.txt" beside itself, and exits 0.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <string_view>

#include "platform/partes_caminho.h"

int main(int argc, char** argv) {
  char caminho[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", caminho, sizeof caminho - 1);
  if (n <= 0) return 1;
  const std::string pasta(PrefixoPasta(std::string_view(caminho, static_cast<std::size_t>(n))));
  std::string linha;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) linha += '\t';
    linha += argv[i];
  }
  linha += '\n';
  int fd = open((pasta + "XCrashReport.txt").c_str(),
                O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  bool ok = write(fd, linha.data(), linha.size()) == static_cast<ssize_t>(linha.size());
  close(fd);
  return ok ? 0 : 1;
}
