/*
 * Looks up text, number and password values in one section of an INI content already in memory.
 * Passwords take a path of their own: the reading buffer and the strings used to decipher are
 * overwritten with zeros once the value is in a TextoSecreto.
 */
#include "configuracao/consulta_configuracao.h"

#include <vector>

#include "support/protecao/protecao_senhas.h"
#include "configuracao/chaves_configuracao.h"
#include "configuracao/configuracao.h"

namespace {

void Apagar(std::string& texto) {
  // The volatile pointer keeps these writes from being dropped as dead stores. They come before
  // clear(), after which size() is 0 and the loop would do nothing.
  volatile char* p = texto.data();
  for (std::size_t i = 0; i < texto.size(); ++i) p[i] = '\0';
  texto.clear();
}

void Apagar(std::vector<char>& buffer) {
  volatile char* p = buffer.data();
  for (std::size_t i = 0; i < buffer.size(); ++i) p[i] = '\0';
}

}  // namespace

std::string LerTextoConfiguracao(const ConteudoIni& ini, const std::string& chave,
                                 const std::string& padrao, std::size_t tamanho) {
  std::vector<char> buffer(tamanho, '\0');
  ini.GetPrivateProfileString(chaves_configuracao::kSecao, chave.c_str(), padrao.c_str(),
                              buffer.data(), static_cast<int>(buffer.size()));
  // The first zero byte ends the value, so a tamanho of 31 leaves room for 30 characters.
  return std::string(buffer.data());
}

int LerInteiroConfiguracao(const ConteudoIni& ini, const std::string& chave, int padrao) {
  return ini.GetPrivateProfileInt(chaves_configuracao::kSecao, chave.c_str(), padrao);
}

TextoSecreto LerSegredoConfiguracao(const ConteudoIni& ini, const std::string& chave) {
  std::vector<char> buffer(kTamTextoConfiguracao, '\0');
  ini.GetPrivateProfileString(chaves_configuracao::kSecao, chave.c_str(), "", buffer.data(),
                              static_cast<int>(buffer.size()));
  TextoSecreto valor(buffer.data());
  Apagar(buffer);
  return valor;
}

TextoSecreto DesprotegerSenhaConfiguracao(const TextoSecreto& armazenada) {
  std::string intermediario;
  std::string plana;
  // A non-zero result means the text did not decipher, and the stored value is returned as it is.
  // The wiping waits until after this line because resultado is built from plana.
  TextoSecreto resultado = DecifrarTextoAES(armazenada.Revelar(), intermediario, plana) == 0
                               ? TextoSecreto(plana)
                               : armazenada;
  Apagar(intermediario);
  Apagar(plana);
  return resultado;
}
