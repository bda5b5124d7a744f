#include "validator/preparacao_linhas.h"

#include <cstring>
#include <string>

#include "validator/formatos.h"

namespace {

inline constexpr std::size_t kTamMaxPeca = 255;
inline constexpr std::size_t kTamMaxCodigo = 99;

// The first '|' of [p, fim), or nullptr: eight bytes at a time, since most
// fields are shorter than a call to memchr costs.
const char* ProximaBarra(const char* p, const char* fim) {
  constexpr std::uint64_t kCada01 = 0x0101010101010101ULL;
  constexpr std::uint64_t kCada80 = 0x8080808080808080ULL;
  for (; fim - p >= 8; p += 8) {
    std::uint64_t palavra;
    std::memcpy(&palavra, p, sizeof palavra);
    const std::uint64_t x = palavra ^ (kCada01 * '|');
    // The lowest top bit marks the first zero byte of x exactly.
    const std::uint64_t zeros = (x - kCada01) & ~x & kCada80;
    if (zeros != 0) return p + (__builtin_ctzll(zeros) >> 3);
  }
  for (; p < fim; ++p) {
    if (*p == '|') return p;
  }
  return nullptr;
}

}  // namespace

std::string_view VerificarFimLinha(std::string_view peca, std::int64_t posicao, std::int64_t linha,
                                   DestinoErros& destino) {
  const auto erro_linha = [&](const std::string& msg) {
    destino.Salvar(posicao, linha, nullptr, 0, nullptr, ERRO_REJEICAO, msg);
  };
  std::string_view texto = peca;
  if (texto.size() >= 2 && texto.substr(texto.size() - 2) == "\r\n") {
    texto.remove_suffix(2);
  } else if (!texto.empty() && texto.back() == '\n') {
    erro_linha("Encontrou o caractere LF no final do registro e faltou antes o caractere CR. Cada "
               "registro do arquivo deve terminar com CR e LF.");
    texto.remove_suffix(1);
  } else if (!texto.empty() && texto.back() == '\r') {
    erro_linha("Encontrou o caractere CR no final do registro e faltou o caractere LF. Cada registro "
               "do arquivo deve termincar com CR e LF.");
    texto.remove_suffix(1);
  }
  if (texto.empty()) {
    erro_linha("O registro está vazio!");
  } else {
    if (texto.front() != '|') {
      erro_linha(Formatar("O primeiro caractere do registro é '%c' mas deveria ser '|' (pipe).", texto.front()));
    }
    if (texto.back() != '|') {
      erro_linha(Formatar("O último caractere do registro é '%c' mas deveria ser '|' (pipe).", texto.back()));
    }
  }
  return texto;
}

int SepararLinha(TabelaLeiautes& tabela, std::string_view texto, std::int64_t posicao, std::int64_t linha,
                 DestinoErros& destino) {
  const std::size_t primeira = texto.find('|');
  if (primeira == std::string_view::npos) return -1;
  const std::size_t fim_codigo = texto.find('|', primeira + 1);
  if (fim_codigo == std::string_view::npos) return -1;  // no field: an invalid line, without a finding
  std::size_t inicio = primeira + 1;
  int numero_peca = 1;
  int indice = -1;
  {
    const std::string_view valor = texto.substr(inicio, fim_codigo - inicio);
    const auto coluna = static_cast<std::int32_t>(inicio) + 1;
    if (valor.size() > kTamMaxPeca) {
      LeiauteCampo avulso;
      avulso.Valor = valor;
      avulso.Tamanho = static_cast<std::int32_t>(valor.size());
      avulso.Posicao = coluna;
      destino.Salvar(posicao, linha, nullptr, 0, &avulso, ERRO_REJEICAO,
                   "Campo com tamanho maior que 255.", numero_peca);
    }
    const std::string_view codigo = valor.substr(0, kTamMaxCodigo);
    indice = IndiceRegistro(codigo);
    if (indice < 0) {
      LeiauteRegistro avulso;
      avulso.Codigo = std::string(codigo);
      LeiauteCampo campo;
      campo.Valor = valor;
      campo.Tamanho = static_cast<std::int32_t>(valor.size());
      campo.Posicao = coluna;
      destino.Salvar(posicao, linha, &avulso, 0, &campo, ERRO_REJEICAO,
                   Formatar("O registro %s é de tipo inválido.", avulso.Codigo.c_str()), 1);
      return -1;
    }
  }
  LeiauteRegistro& registro = tabela[static_cast<std::size_t>(indice)];
  // The row keeps its own copy of the line, each '|' turned into the NUL
  // that ends a field: the slots point into it until its next line.
  registro.Linha.assign(texto);
  ++registro.Geracao;
  char* const base = registro.Linha.data();
  const std::size_t tamanho = texto.size();
  base[fim_codigo] = '\0';
  {
    LeiauteCampo& reg = registro.Campos[0];
    reg.Valor.Apontar(base + inicio, fim_codigo - inicio);
    reg.Tamanho = static_cast<std::int32_t>(fim_codigo - inicio);
    reg.Posicao = static_cast<std::int32_t>(inicio) + 1;
    reg.Preenchido = 1;
    registro.CamposLidos = 1;
  }
  inicio = fim_codigo + 1;
  for (;;) {
    const char* achou = ProximaBarra(base + inicio, base + tamanho);
    if (achou == nullptr) {
      // The last piece (normally empty) ends the line: missing slots go empty.
      const auto coluna = static_cast<std::int32_t>(inicio);  // 1-based column of the final '|'
      for (int i = registro.CamposLidos; i < registro.QtdCampos; ++i) {
        LeiauteCampo& c = registro.Campos[i];
        c.Valor.clear();
        c.Tamanho = 0;
        c.Preenchido = 0;
        c.Posicao = coluna;
      }
      return indice;
    }
    const auto barra = static_cast<std::size_t>(achou - base);
    base[barra] = '\0';
    const std::size_t n = barra - inicio;
    const char* const valor = base + inicio;
    const auto coluna = static_cast<std::int32_t>(inicio) + 1;
    ++numero_peca;
    if (n > kTamMaxPeca) {
      LeiauteCampo avulso;
      avulso.Valor = std::string_view(valor, n);
      avulso.Tamanho = static_cast<std::int32_t>(n);
      avulso.Posicao = coluna;
      destino.Salvar(posicao, linha, nullptr, 0, &avulso, ERRO_REJEICAO,
                   "Campo com tamanho maior que 255.", numero_peca);
    }
    if (registro.CamposLidos == registro.QtdCampos) {
      LeiauteCampo excesso;
      excesso.Valor = std::string_view(valor, n);
      excesso.Tamanho = static_cast<std::int32_t>(n);
      excesso.Posicao = coluna;
      destino.Salvar(posicao, linha, &registro, registro.CamposLidos, &excesso, ERRO_REJEICAO,
                   "Número de campos excedido no registro.", registro.CamposLidos + 1);
      return indice;
    }
    LeiauteCampo& c = registro.Campos[registro.CamposLidos];
    c.Valor.Apontar(valor, n);
    c.Tamanho = static_cast<std::int32_t>(n);
    c.Posicao = coluna;
    c.Preenchido = 0;
    ++registro.CamposLidos;
    if (n > 0 && (valor[0] == ' ' || valor[n - 1] == ' ')) {
      const bool no_inicio = valor[0] == ' ';
      const bool no_fim = valor[n - 1] == ' ';
      std::string msg;
      if (no_inicio && no_fim) {
        msg = Formatar("Encontrou espaço em branco no início e no fim do campo %02d - '%s'.", c.Indice + 1, c.Nome);
      } else if (no_inicio) {
        msg = Formatar("Encontrou espaço em branco no início do campo %02d - '%s'.", c.Indice + 1, c.Nome);
      } else {
        msg = Formatar("Encontrou espaço em branco no fim do campo %02d - '%s'.", c.Indice + 1, c.Nome);
      }
      destino.Salvar(posicao, linha, &registro, c.Indice, &c, ERRO_REJEICAO, msg);
    }
    inicio = barra + 1;
  }
}
