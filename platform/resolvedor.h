// Name and service lookups, in place of gethostbyname, gethostbyaddr and
// getservbyname. The system resolver is the default; tests inject a fake so
// that no query leaves the machine.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

// Name and aliases of an address.
struct NomesEndereco {
  std::string nome;
  std::vector<std::string> aliases;
};

class Resolvedor {
 public:
  virtual ~Resolvedor() = default;
  // IPv4 addresses of a name, in the resolver's order; a dotted address is
  // returned as it is. 0, or an error as Resolucao2ErroSocket gives it.
  virtual int EnderecosDoNome(const std::string& nome, std::vector<in_addr>& enderecos) = 0;
  // false when the address has no name.
  virtual bool NomesDoEndereco(in_addr endereco, NomesEndereco& nomes) = 0;
  // Port (host order) of a services-file entry, or padrao when it is missing.
  virtual int PortaDoServico(const std::string& servico, const std::string& protocolo,
                             int padrao) = 0;
};

// getaddrinfo (AF_INET), gethostbyaddr_r and getservbyname_r.
Resolvedor& ResolvedorSistema();

// The resolver in force: the injected one, else the system's.
Resolvedor& ResolvedorAtual();
// nullptr restores the system resolver. The object must outlive its use; set
// it before the threads that resolve start.
void DefinirResolvedor(Resolvedor* resolvedor);
