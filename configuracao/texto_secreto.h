// A password held in memory: no stream or format operator, so it cannot slip
// into a log line by accident; the text is reached only through Revelar(),
// and traces print kMascaraSecreta in its place. The bytes are wiped when the
// holder goes away.
#pragma once

#include <string>
#include <string_view>

inline constexpr char kMascaraSecreta[] = "***";

class TextoSecreto {
 public:
  TextoSecreto() = default;
  explicit TextoSecreto(std::string_view texto) : texto_(texto) {}
  TextoSecreto(const TextoSecreto&) = default;
  TextoSecreto& operator=(const TextoSecreto& outro);
  TextoSecreto(TextoSecreto&& outro);
  TextoSecreto& operator=(TextoSecreto&& outro);
  ~TextoSecreto();

  // The plain text, for the one place that must send or use it.
  const std::string& Revelar() const { return texto_; }
  bool Vazio() const { return texto_.empty(); }
  std::size_t Tamanho() const { return texto_.size(); }

  friend bool operator==(const TextoSecreto& a, const TextoSecreto& b) {
    return a.texto_ == b.texto_;
  }

 private:
  void Apagar() noexcept;
  std::string texto_;
};
