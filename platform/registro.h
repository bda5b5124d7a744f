// The registry: a small file-backed key store. A key path such as
// "HKEY_CLASSES_ROOT\AppID\{...}" is a folder under the root, one folder per
// component; its values live in the file "valores" of that folder, one value
// a line: "sz\t<name>\t<text>" or "dword\t<name>\t<decimal>" (the default
// value has the empty name). Value names compare case-insensitively, as the
// registry does; key components are kept as given.
//
// The root is $ZUV_RAIZ_REGISTRO when set and not empty, else
// /var/lib/zuv/registro. Every call returns 0 or an errno value: ENOENT for a
// missing key or value, EINVAL for a path or a name that cannot be stored (an
// empty, "." or ".." component, "/", a tab, a line break or a zero byte).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char kRaizRegistroPadrao[] = "/var/lib/zuv/registro";

// Where the store lives now (read at each call).
std::string RaizRegistro();

// An open key: the folder of an existing key.
class ChaveRegistro {
 public:
  // Opens an existing key.
  int Abrir(std::string_view caminho);
  // Opens the key, creating it and the keys above it when missing.
  int Criar(std::string_view caminho);

  int LerTexto(std::string_view nome, std::string& valor) const;
  int LerNumero(std::string_view nome, std::uint32_t& valor) const;
  // Writes (replacing a value of that name, whatever its type).
  int GravarTexto(std::string_view nome, std::string_view valor) const;
  int GravarNumero(std::string_view nome, std::uint32_t valor) const;
  // ENOENT when there is no such value.
  int ApagarValor(std::string_view nome) const;

  bool Aberta() const { return !pasta_.empty(); }
  const std::string& Pasta() const { return pasta_; }

 private:
  std::string pasta_;
};

// Deletes a key with all its subkeys and values; ENOENT when missing.
int ApagarChaveRegistro(std::string_view caminho);
