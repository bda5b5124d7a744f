/*
 * Answers name, reverse and port lookups from maps that the test fills, and registers itself as
 * the resolver while it lives. Setters and lookups take trava_, so a test may change the tables
 * while another thread resolves.
 */
#include "testing/resolvedor_falso.h"

#include <arpa/inet.h>
#include <netdb.h>

#include "platform/codigos_erro.h"

ResolvedorFalso::ResolvedorFalso() { DefinirResolvedor(this); }
ResolvedorFalso::~ResolvedorFalso() { DefinirResolvedor(nullptr); }

void ResolvedorFalso::DefinirNome(const std::string& nome, std::vector<std::string> ips) {
  std::lock_guard<std::mutex> t(trava_);
  nomes_[nome] = std::move(ips);
}

void ResolvedorFalso::DefinirReverso(const std::string& ip, const std::string& nome,
                                     std::vector<std::string> aliases) {
  std::lock_guard<std::mutex> t(trava_);
  reversos_[ip] = NomesEndereco{nome, std::move(aliases)};
}

void ResolvedorFalso::DefinirPorta(const std::string& servico, int porta) {
  std::lock_guard<std::mutex> t(trava_);
  portas_[servico] = porta;
}

int ResolvedorFalso::ConsultasReversas() const {
  std::lock_guard<std::mutex> t(trava_);
  return consultas_reversas_;
}

int ResolvedorFalso::EnderecosDoNome(const std::string& nome, std::vector<in_addr>& enderecos) {
  enderecos.clear();
  in_addr a{};
  // Tried before the table, so an entry listed under a dotted address is not consulted.
  if (inet_pton(AF_INET, nome.c_str(), &a) == 1) {
    enderecos.push_back(a);
    return 0;
  }
  std::lock_guard<std::mutex> t(trava_);
  auto it = nomes_.find(nome);
  if (it == nomes_.end()) return Resolucao2ErroSocket(EAI_NONAME);
  for (const std::string& ip : it->second) {
    // Entries that are not IPv4 text are skipped; a name left with none fails like an unknown one.
    if (inet_pton(AF_INET, ip.c_str(), &a) == 1) enderecos.push_back(a);
  }
  return enderecos.empty() ? Resolucao2ErroSocket(EAI_NONAME) : 0;
}

bool ResolvedorFalso::NomesDoEndereco(in_addr endereco, NomesEndereco& nomes) {
  char texto[INET_ADDRSTRLEN] = {};
  // The key is the text inet_ntop writes, so DefinirReverso needs that same form, such as
  // 10.0.0.1.
  inet_ntop(AF_INET, &endereco, texto, sizeof texto);
  std::lock_guard<std::mutex> t(trava_);
  // Counted before the search, so misses count too.
  ++consultas_reversas_;
  auto it = reversos_.find(texto);
  if (it == reversos_.end()) return false;
  nomes = it->second;
  return true;
}

int ResolvedorFalso::PortaDoServico(const std::string& servico, const std::string&, int padrao) {
  std::lock_guard<std::mutex> t(trava_);
  auto it = portas_.find(servico);
  return it == portas_.end() ? padrao : it->second;
}
