// A resolver for tests: names, reverse names and service ports from tables
// the test fills. Dotted addresses resolve as they are; other names fail
// (EAI_NONAME) unless listed. While it lives it is the process's resolver.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/resolvedor.h"

class ResolvedorFalso final : public Resolvedor {
 public:
  ResolvedorFalso();
  ~ResolvedorFalso() override;
  ResolvedorFalso(const ResolvedorFalso&) = delete;
  ResolvedorFalso& operator=(const ResolvedorFalso&) = delete;

  void DefinirNome(const std::string& nome, std::vector<std::string> ips);
  void DefinirReverso(const std::string& ip, const std::string& nome,
                      std::vector<std::string> aliases = {});
  void DefinirPorta(const std::string& servico, int porta);
  int ConsultasReversas() const;

  int EnderecosDoNome(const std::string& nome, std::vector<in_addr>& enderecos) override;
  bool NomesDoEndereco(in_addr endereco, NomesEndereco& nomes) override;
  int PortaDoServico(const std::string& servico, const std::string& protocolo,
                     int padrao) override;

 private:
  mutable std::mutex trava_;
  std::map<std::string, std::vector<std::string>> nomes_;
  std::map<std::string, NomesEndereco> reversos_;
  std::map<std::string, int> portas_;
  int consultas_reversas_ = 0;
};
