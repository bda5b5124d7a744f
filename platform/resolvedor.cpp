/*
 * Looks up IPv4 addresses, host names and service ports through the C library, behind an interface
 * that can be swapped. ResolvedorAtual picks the injected object, or the single system resolver
 * when there is none. The system resolver has no fields: each lookup keeps its buffer or result
 * list local to the call.
 */
#include "platform/resolvedor.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/codigos_erro.h"

namespace {

// Buffers of the reentrant lookups start here and double while ERANGE.
constexpr std::size_t kTamBufferConsulta = 1024;
constexpr std::size_t kTamBufferConsultaMaximo = 65536;

class ResolvedorPosix final : public Resolvedor {
 public:
  int EnderecosDoNome(const std::string& nome, std::vector<in_addr>& enderecos) override {
    enderecos.clear();
    in_addr direto{};
    // A dotted address needs no query. inet_pton takes only the full four-part form, so "10.1"
    // goes on to getaddrinfo.
    if (inet_pton(AF_INET, nome.c_str(), &direto) == 1) {
      enderecos.push_back(direto);
      return 0;
    }
    addrinfo dica{};
    dica.ai_family = AF_INET;
    // Without a socket type getaddrinfo may list an address once for each type.
    dica.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    int codigo = getaddrinfo(nome.c_str(), nullptr, &dica, &lista);
    if (codigo != 0) return Resolucao2ErroSocket(codigo);
    for (addrinfo* p = lista; p != nullptr; p = p->ai_next) {
      if (p->ai_family != AF_INET || p->ai_addr == nullptr) continue;
      in_addr a = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
      bool repetido = false;
      // Repeats are dropped at their later places, so the resolver's order holds.
      for (const in_addr& e : enderecos) repetido = repetido || e.s_addr == a.s_addr;
      if (!repetido) enderecos.push_back(a);
    }
    freeaddrinfo(lista);
    // A list that held no usable IPv4 entry is reported like an unknown name.
    return enderecos.empty() ? Resolucao2ErroSocket(EAI_NONAME) : 0;
  }

  bool NomesDoEndereco(in_addr endereco, NomesEndereco& nomes) override {
    nomes = {};
    std::vector<char> buffer(kTamBufferConsulta);
    for (;;) {
      hostent h{};
      hostent* resultado = nullptr;
      int erro_h = 0;
      int r = gethostbyaddr_r(&endereco, sizeof endereco, AF_INET, &h, buffer.data(), buffer.size(),
                              &resultado, &erro_h);
      // The buffer doubles from 1024 up to 65536; an ERANGE at that last size ends the lookup as a
      // failure.
      if (r == ERANGE && buffer.size() < kTamBufferConsultaMaximo) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (r != 0 || resultado == nullptr || resultado->h_name == nullptr) return false;
      // The strings in h point into buffer, so they are copied before it is freed.
      nomes.nome = resultado->h_name;
      for (char** a = resultado->h_aliases; a != nullptr && *a != nullptr; ++a) {
        nomes.aliases.emplace_back(*a);
      }
      return true;
    }
  }

  int PortaDoServico(const std::string& servico, const std::string& protocolo,
                     int padrao) override {
    std::vector<char> buffer(kTamBufferConsulta);
    for (;;) {
      servent s{};
      servent* resultado = nullptr;
      int r = getservbyname_r(servico.c_str(), protocolo.c_str(), &s, buffer.data(), buffer.size(),
                              &resultado);
      if (r == ERANGE && buffer.size() < kTamBufferConsultaMaximo) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (r != 0 || resultado == nullptr) return padrao;
      // s_port is in network order: port 80 reads as 20480 on a little-endian machine until ntohs
      // swaps its bytes.
      return ntohs(static_cast<std::uint16_t>(resultado->s_port));
    }
  }
};

// Holds a borrowed pointer; nothing here deletes the injected resolver.
std::atomic<Resolvedor*>& Injetado() {
  static std::atomic<Resolvedor*> resolvedor{nullptr};
  return resolvedor;
}

}  // namespace

Resolvedor& ResolvedorSistema() {
  static ResolvedorPosix sistema;
  return sistema;
}

Resolvedor& ResolvedorAtual() {
  Resolvedor* r = Injetado().load(std::memory_order_acquire);
  return r != nullptr ? *r : ResolvedorSistema();
}

void DefinirResolvedor(Resolvedor* resolvedor) {
  // Pairs with the acquire load in ResolvedorAtual: a thread that sees the pointer also sees the
  // object as it was built before this store.
  Injetado().store(resolvedor, std::memory_order_release);
}
