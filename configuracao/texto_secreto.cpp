#include "configuracao/texto_secreto.h"

void TextoSecreto::Apagar() noexcept {
  // Through a volatile pointer, so the stores are not dropped as dead.
  volatile char* p = texto_.data();
  for (std::size_t i = 0; i < texto_.size(); ++i) p[i] = '\0';
  texto_.clear();
}

TextoSecreto& TextoSecreto::operator=(const TextoSecreto& outro) {
  if (this != &outro) {
    Apagar();
    texto_ = outro.texto_;
  }
  return *this;
}

// A move copies and wipes the source: a moved short string would keep its
// bytes in the source's inline buffer.
TextoSecreto::TextoSecreto(TextoSecreto&& outro) : texto_(outro.texto_) { outro.Apagar(); }

TextoSecreto& TextoSecreto::operator=(TextoSecreto&& outro) {
  if (this != &outro) {
    Apagar();
    texto_ = outro.texto_;
    outro.Apagar();
  }
  return *this;
}

TextoSecreto::~TextoSecreto() { Apagar(); }
