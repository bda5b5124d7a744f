/*
 * Turns the facts of an accepted transmission into a fixed 310-byte stamp and has it written into
 * the sent document. MontarCarimbo blanks the array, checks protocol, date and time, then lays
 * each text at its offset. GravarCarimboTEF decides whether a stamp applies, passes the array to
 * GravarCarimboGenericoTEF and turns that result into the session message. The session's package
 * path names both the document stamped and the name inside the stamp.
 */
#include "transmitter/tef/carimbo_tef.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/partes_caminho.h"
#include "platform/relogio.h"
#include "support/falha_utilitario.h"
#include "support/log.h"

namespace {

// Layout "02" keeps the protocol's value modulo 10^7 and its quotient in two
// digits: nine digits at most.
constexpr std::size_t kMaximoDigitosProtocolo = 9;

// Offset and width of each field.
struct Campo {
  std::size_t posicao;
  std::size_t largura;
};
constexpr Campo kLeiaute{0, 2};
constexpr Campo kChave{2, 20};
constexpr Campo kProtocolo{22, 7};
constexpr Campo kCodigo{29, 8};
constexpr Campo kDataRecibo{37, 8};
constexpr Campo kHoraRecibo{45, 6};
constexpr Campo kNomeDocumento{51, 60};
constexpr Campo kTamanho{111, 9};
constexpr Campo kDataDocumento{120, 8};
constexpr Campo kHoraDocumento{128, 6};
constexpr Campo kEmail{134, 70};
constexpr Campo kOrgao{204, 55};
constexpr Campo kNomeUF{259, 25};
constexpr Campo kUF{284, 2};
constexpr Campo kSintegra{286, 8};
// Bytes 294 to 307 belong to no field and stay blank, so this field does not follow kSintegra
// directly.
constexpr Campo kProtocoloAlto{308, 2};
static_assert(kProtocoloAlto.posicao + kProtocoloAlto.largura == kTamCarimboTEF);

// Left-aligned, cut to the width; the blanks behind it stay.
void Colocar(Carimbo& carimbo, Campo campo, std::string_view texto) {
  texto = texto.substr(0, campo.largura);
  std::memcpy(carimbo.data() + campo.posicao, texto.data(), texto.size());
}

// An empty text passes, so callers test the length as well.
bool SoDigitos(std::string_view texto) {
  return std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The notice goes behind the writer's own error text; what exceeds 399 is cut from the end, so a
// long error can shorten the notice.
void AcrescentarMensagem(SessaoTransmissao& sessao, const std::string& texto) {
  sessao.mensagem = (sessao.mensagem + texto).substr(0, kTamMensagemSessao);
}

}  // namespace

bool MontarCarimbo(const FatosCarimbo& fatos, const std::string& documento, Carimbo& carimbo) {
  carimbo.fill(' ');
  const std::string& protocolo = fatos.protocolo;
  if (protocolo.empty()) return false;
  // The length picks the layout, not the value. Up to seven characters go in as they are, letters
  // included; only longer protocols must be digits.
  const bool leiaute01 = protocolo.size() <= kLimiteProtocoloLeiaute01;
  if (!leiaute01 && (protocolo.size() > kMaximoDigitosProtocolo || !SoDigitos(protocolo))) return false;
  const std::string& data = fatos.data_recibo;
  if (data.size() != 8 || !SoDigitos(data) || fatos.hora_recibo.size() != 6 ||
      !SoDigitos(fatos.hora_recibo)) {
    return false;
  }

  Colocar(carimbo, kLeiaute, leiaute01 ? "01" : "02");
  Colocar(carimbo, kChave, fatos.chave_transmissao);
  if (leiaute01) {
    Colocar(carimbo, kProtocolo, protocolo);
  } else {
    // At most nine digits get here, so stoll cannot throw or overflow. 123456789 gives 3456789 at
    // byte 22 and 12 at byte 308.
    const long long valor = std::stoll(protocolo);
    Colocar(carimbo, kProtocolo, FormatarTexto("%07lld", valor % kDivisorProtocoloLeiaute02));
    Colocar(carimbo, kProtocoloAlto, FormatarTexto("%02lld", valor / kDivisorProtocoloLeiaute02));
  }
  Colocar(carimbo, kCodigo, fatos.codigo_aleatorio);
  // ddmmyyyy becomes yyyymmdd: 25122024 is stored as 20241225.
  Colocar(carimbo, kDataRecibo, data.substr(4, 4) + data.substr(2, 2) + data.substr(0, 2));
  Colocar(carimbo, kHoraRecibo, fatos.hora_recibo);
  Colocar(carimbo, kNomeDocumento, NomeBase(documento));
  // Right-aligned, unlike the text fields: 1234567 is stored with two blanks before it.
  Colocar(carimbo, kTamanho, FormatarTexto("%9lld", static_cast<long long>(fatos.tamanho_documento)));
  const std::tm hora = HoraLocal(fatos.modificacao_documento);
  Colocar(carimbo, kDataDocumento,
          FormatarTexto("%04d%02d%02d", hora.tm_year + 1900, hora.tm_mon + 1, hora.tm_mday));
  Colocar(carimbo, kHoraDocumento, FormatarTexto("%02d%02d%02d", hora.tm_hour, hora.tm_min, hora.tm_sec));
  Colocar(carimbo, kEmail, fatos.email);
  Colocar(carimbo, kOrgao, fatos.nome_orgao);
  Colocar(carimbo, kNomeUF, fatos.nome_uf);
  Colocar(carimbo, kUF, fatos.uf);
  Colocar(carimbo, kSintegra, fatos.chave_sintegra);
  return true;
}

int GravarCarimboTEF(SessaoTransmissao& sessao, const FatosCarimbo& fatos) {
  GravarLog(3, "GravarCarimboTEF(%x)\n", EnderecoTrace(&sessao));
  // Returns with the session message as it was.
  if ((fatos.tipo_processamento != 3 && fatos.tipo_processamento != 4) || sessao.flag_carimbo == 0) return 1;
  Carimbo carimbo;
  if (!MontarCarimbo(fatos, sessao.pacote, carimbo)) {
    GravarLog(0, "GravarCarimboTEF: recibo sem carimbo possível (protocolo '%s', data '%s', hora '%s')\n",
              fatos.protocolo.c_str(), fatos.data_recibo.c_str(), fatos.hora_recibo.c_str());
    return 1;
  }
  const std::string documento = sessao.pacote;
  // Success replaces the message, while a failure keeps the writer's text and adds to it. All
  // outcomes return 0, so the caller learns of a failed write from the message alone.
  switch (GravarCarimboGenericoTEF(&sessao, carimbo.data())) {
    case 0:
      sessao.mensagem =
          FormatarTexto("ATENÇÃO: O comprovante de transmissão foi gravado no arquivo %s.", documento.c_str())
              .substr(0, kTamMensagemSessao);
      break;
    case 1:
      AcrescentarMensagem(sessao, FormatarTexto("\n\nNão foi possível gravar o comprovante de transmissão "
                                                "no arquivo %s.",
                                                documento.c_str()));
      break;
    default:
      AcrescentarMensagem(sessao, FormatarTexto("\nNão foi possível gravar o comprovante de transmissão "
                                                "no arquivo %s.",
                                                documento.c_str()));
      break;
  }
  return 0;
}
