// A stand-in systemctl for tests: a small script in a folder of the test's
// own. Each call appends one line to "chamadas", every argument in brackets
// ("[enable][kelta-tef-transmissor.service]"), so an argument holding a blank
// shows that no shell split it. "is-active" prints the n-th line of "estados"
// on its n-th call (the last line once they run out; "inactive" without the
// file). The exit status is the number in "saida" (0 without it).
//
// While it lives it is also the install's account step: the service user is
// the test's own ($ZUV_USUARIO_SERVICO), and $ZUV_USERADD a script that only
// appends its arguments to "contas", so no test creates a system user.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

class SystemctlFalso {
 public:
  explicit SystemctlFalso(std::filesystem::path pasta) : pasta_(std::move(pasta)) {
    std::filesystem::create_directories(pasta_);
    std::ofstream(Programa()) << "#!/bin/sh\n"
                                 "d=$(dirname \"$0\")\n"
                                 "linha=\"\"\n"
                                 "for a in \"$@\"; do linha=\"$linha[$a]\"; done\n"
                                 "echo \"$linha\" >> \"$d/chamadas\"\n"
                                 "if [ \"$1\" = is-active ]; then\n"
                                 "  n=$(grep -c '^\\[is-active\\]' \"$d/chamadas\")\n"
                                 "  e=$(sed -n \"${n}p\" \"$d/estados\" 2>/dev/null)\n"
                                 "  [ -z \"$e\" ] && e=$(tail -n 1 \"$d/estados\" 2>/dev/null)\n"
                                 "  [ -z \"$e\" ] && e=inactive\n"
                                 "  echo \"$e\"\n"
                                 "fi\n"
                                 "exit $(cat \"$d/saida\" 2>/dev/null || echo 0)\n";
    chmod(Programa().c_str(), 0755);
    std::ofstream(Useradd()) << "#!/bin/sh\n"
                                "linha=\"\"\n"
                                "for a in \"$@\"; do linha=\"$linha[$a]\"; done\n"
                                "echo \"$linha\" >> \"$(dirname \"$0\")/contas\"\n";
    chmod(Useradd().c_str(), 0755);
    setenv("ZUV_USERADD", Useradd().c_str(), 1);
    if (passwd* pw = getpwuid(geteuid())) setenv("ZUV_USUARIO_SERVICO", pw->pw_name, 1);
  }
  ~SystemctlFalso() {
    unsetenv("ZUV_USERADD");
    unsetenv("ZUV_USUARIO_SERVICO");
  }
  SystemctlFalso(const SystemctlFalso&) = delete;
  SystemctlFalso& operator=(const SystemctlFalso&) = delete;
  std::string Useradd() const { return (pasta_ / "useradd").string(); }
  std::string Programa() const { return (pasta_ / "systemctl").string(); }
  void Estados(const std::vector<std::string>& estados) const {
    std::ofstream f(pasta_ / "estados");
    for (const auto& e : estados) f << e << "\n";
  }
  void Saida(int status) const { std::ofstream(pasta_ / "saida") << status << "\n"; }
  std::vector<std::string> Chamadas() const {
    std::ifstream f(pasta_ / "chamadas");
    std::vector<std::string> linhas;
    for (std::string l; std::getline(f, l);) linhas.push_back(l);
    return linhas;
  }
  void Esquecer() const { std::filesystem::remove(pasta_ / "chamadas"); }

 private:
  std::filesystem::path pasta_;
};
