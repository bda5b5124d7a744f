// Facts about the machine that the system reports to the authority's server:
// the user, the computer, the operating system text and the identity of the
// file system that holds a path. Behind an interface so that tests can give
// other facts and failures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ProvedorSistema {
 public:
  virtual ~ProvedorSistema() = default;
  // Each returns 0 or an errno value; on failure the output is left empty.
  virtual int ObterUsuario(std::string& nome) = 0;
  virtual int ObterComputador(std::string& nome) = 0;
  virtual int ObterTextoSistema(std::string& texto) = 0;
  virtual int ObterIdentidadeDisco(const std::string& caminho, std::uint32_t& serie) = 0;
};

// The running Linux system:
// - user: getpwuid_r(geteuid()); ENOENT when the user has no passwd entry;
// - computer: uname().nodename;
// - system text: MontarTextoSistema of PRETTY_NAME from <raiz>/etc/os-release,
//   else <raiz>/usr/lib/os-release, and of uname's machine and release;
// - disk identity: statfs of the path, DobrarIdentidadeDisco.
class SistemaLinux final : public ProvedorSistema {
 public:
  explicit SistemaLinux(std::string raiz = "/") : raiz_(std::move(raiz)) {}
  int ObterUsuario(std::string& nome) override;
  int ObterComputador(std::string& nome) override;
  int ObterTextoSistema(std::string& texto) override;
  int ObterIdentidadeDisco(const std::string& caminho, std::uint32_t& serie) override;

 private:
  std::string raiz_;
};

// The value of PRETTY_NAME in an os-release text, unquoted and in Latin-1;
// empty when the text has none.
std::string LerNomeSistema(std::string_view os_release);

// "<name>, 64-bit (Build <release>)": the name ("Linux" when empty), then
// ", 64-bit" for x86_64 or ", 32-bit" for i386 to i686 (nothing for other
// machines), then " (Build %s)" with the kernel release.
std::string MontarTextoSistema(std::string_view nome, std::string_view maquina,
                               std::string_view versao_nucleo);

// The file-system id's two words folded by xor (stable on ext4, where it
// comes from the UUID); when that is 0, the device number folded to 32 bits.
std::uint32_t DobrarIdentidadeDisco(std::uint32_t fsid0, std::uint32_t fsid1, std::uint64_t dispositivo);

// The process's provider; DefinirProvedorSistema(nullptr) restores the real
// one. The provider must outlive its use; set it before threads ask.
ProvedorSistema& ProvedorSistemaAtual();
void DefinirProvedorSistema(ProvedorSistema* provedor);
