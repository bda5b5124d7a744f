// zuvlocal's service: the shared service shell (servico/modulo_servico.h)
// with zuvlocal's names and its codes E#C6900 to E#C6928, whose messages put
// the system's text on a line of its own; the run and the stop control are
// the program frame's (local/programa_local.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "servico/modulo_servico.h"

inline constexpr char kIdBibliotecaTiposLocal[] = "{7B6206F2-A399-4072-8CC3-3B67772466B1}";

class ServicoLocal : public ModuloServico {
 public:
  ServicoLocal();

  std::string nome_programa = "zuvlocal";
  std::string caminho_programa;
  std::string pasta_programa;  // with its trailing "/"

  // What the run and the stop control do (the program frame binds them).
  std::function<int()> run;           // Run: its exit code
  std::function<void(int)> encerrar;  // encerra(code)

 protected:
  LocalPrograma Programa() const override { return {nome_programa, caminho_programa, pasta_programa}; }
  std::vector<std::string> PastasGravaveis() const override;
  int ExecutarRun() override { return run ? run() : 0; }
  // The stop flag, the loop's wake and the server's sockets.
  void PedirParada() override {
    if (encerrar) encerrar(1);
  }
};
