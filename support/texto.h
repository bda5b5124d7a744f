// Small text routines every deliverable uses: heap copies, trimming, path
// splitting, field splitting, hex conversion, CNPJ/CPF check digits and the
// version comparison. Texts are Latin-1 bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Extra traces of EliminarBrancos and Hexa2Binario; zuvclock turns it on at start.
extern std::atomic<bool> TracarConversoes;

// Frees *destino (malloc'ed or none), then stores a malloc'ed copy of origem,
// or none when origem is none or empty. Returns the new *destino.
char* AlocarCopiar(char** destino, const char* origem);

// Copies tamanho bytes of origem into destino (tamanho + 1 bytes), dropping
// leading blanks and zero bytes and trailing blanks; the result ends at the
// first zero byte of what is kept. Returns destino.
char* EliminarBrancos(const char* origem, int tamanho, char* destino);

// The part of caminho after the last "/" or "\" (all of it without one), cut
// to tamanho - 1 characters. Size 0 or a cut logs E#C3000..E#C3002.
std::string ObterNomeArquivo(std::string_view caminho, int tamanho);
// The part before the last "/" or "\" ("/" for "/x"; empty without one), cut
// to tamanho - 1 characters. Size 0 or a cut logs E#C3003 or E#C3004.
std::string ObterDiretorioArquivo(std::string_view caminho, int tamanho);

// Pairs of hex digits (either case) into bytes. Stops after tamanho
// characters, at a zero byte, at a non-hex character or when the output is
// full. Returns the bytes completed; a trailing odd digit leaves its high half
// in the next output byte, when there is one, without counting it.
int Hexa2Binario(const char* hexa, int tamanho, unsigned char* saida, int tam_saida);

// Cursor of SepararCampo: what is left to split, or nothing after the last field.
struct CursorCampo {
  std::string_view resto;
  bool esgotado = true;
};
// The next field up to one of separadores. With texto, starts there; with
// std::nullopt it continues at the cursor. Two separators in a row give an
// empty field, and a last field is returned even when empty; after it, none.
// The text is not changed.
std::optional<std::string_view> SepararCampo(std::optional<std::string_view> texto,
                                             std::string_view separadores, CursorCampo& cursor);

// Check digits of the n-character texto (character code - 48 as the value):
// 0, or -1 with mensagem. A text shorter than n gives
// "Texto com %d caracteres, deveria ter %d!".
int VerificarDigitosModulo11(std::string_view texto, int n, int primeiro_peso, int menor_peso,
                             int peso_reinicio, std::string& mensagem);
int VerificarDigitosCNPJ(std::string_view cnpj, std::string& mensagem);  // 14 characters
// True when VerificarDigitosCNPJ gives 0, without its message.
bool ConferirDigitosCNPJ(std::string_view cnpj);
// True for 14 characters, each a digit or 'A' to 'Z', not all '0', whose
// check digits are right: a CNPJ the field checks take without a finding.
bool CNPJAceito(std::string_view cnpj);
int VerificarDigitosCPF(std::string_view cpf, std::string& mensagem);    // 11 characters

// 1 when (versao, release, complemento) is greater than the "a.b.c" text, 0
// when equal, -1 when smaller; missing parts count 0. The text is not changed.
int TestarVersaoParametros(int versao, int release, int complemento, std::string_view texto);

// The line of texto that starts at posicao, without its LF and a CR before
// it; posicao moves past it. False once posicao is at the end.
bool ProximaLinha(std::string_view texto, std::size_t& posicao, std::string_view& linha);

// Decimal value (leading blanks, sign, digits) of the first quantidade
// characters of texto (at most 99), stopping at a zero byte.
inline constexpr int kMaximoConverterInteiroN = 99;
int ConverterInteiroN(const char* texto, int quantidade);

// The next blank-separated or quoted field at cursor, cut to tamanho - 1
// characters; the cursor moves past it. A quoted field runs to the next
// quote or the end of the text.
std::string obter_campo(std::string_view& cursor, int tamanho);

// Latin-1 case folding: A-Z and À-Þ (but ×) onto a-z and à-þ.
unsigned char DobrarCaixa(unsigned char c);
// Latin-1 comparison without case, letter by letter through DobrarCaixa.
bool IgualSemCaixa(std::string_view a, std::string_view b);
// Whether texto begins with prefixo, compared as IgualSemCaixa does.
bool ComecaSemCaixa(std::string_view texto, std::string_view prefixo);
// Whether texto ends with fim, compared as IgualSemCaixa does.
bool TerminaSemCaixa(std::string_view texto, std::string_view fim);
