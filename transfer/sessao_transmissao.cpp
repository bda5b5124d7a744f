// The session's shared pieces: the services the transmitter supplies, the
// result messages, paths, versions and the table look-ups.
#include <cstdio>
#include <mutex>
#include <string>

#include "support/instantaneo.h"
#include "support/texto.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/sessao.h"
#include "transfer/sessao_interna.h"
#include "transfer/transporte.h"
#include "versao_zuvsend.h"

namespace {

// The holder starts with a default ServicosSessao, because the routines below dereference what
// they read without a null test and may run before the transmitter has supplied its set.
Instantaneo<ServicosSessao>& Servicos() {
  static Instantaneo<ServicosSessao> servicos{std::make_shared<ServicosSessao>()};
  return servicos;
}

// Messages of the result codes; each "%s" is the session's UF.
const char* TextoRetorno(int codigo, bool autentica_certificado) {
  // The texts carry no, one or two "%s". They are expanded by ObterMensagemRetorno, not by printf,
  // so a new text may use no other conversion: it would be shown as it stands.
  switch (codigo) {
    case 2: return "Autenticação não aceita na VORNA-%s versão 1.";
    case 3: return "Autenticação não aceita na VORNA-%s. Entre em contato com a VORNA-%s.";
    case 15:
      return "Fim de tempo na comunicação com a VORNA-%s. Repita a operação. Se o problema persistir "
             "entre em contato com a VORNA-%s.";
    case 16:
      return "Conexão recusada na VORNA-%s. Repita a operação. Se o problema persistir entre em "
             "contato com a VORNA-%s.";
    case 17:
      return "Caiu a conexão com a VORNA-%s. Repita a operação. Se o problema persistir entre em "
             "contato com a VORNA-%s.";
    case 18: return "Remetente não está autorizado na VORNA-%s. Entre em contato com a VORNA-%s.";
    case 19:
      // The only code whose text depends on the login: with a certificate there is no sender code
      // or password to call invalid.
      return autentica_certificado
                 ? "O remetente não está cadastrado na VORNA-%s. Entre em contato com a VORNA-%s."
                 : "Código do Remetente ou Senha inválido. Entre em contato com a VORNA-%s.";
    case 20:
      return "Problemas no funcionamento da comunicação com a VORNA-%s. Entre em contato com a "
             "VORNA-%s.";
    case 21:
      return "Não conseguiu obter o IP da VORNA-%s. Entre em contato com a equipe técnica de rede da "
             "sua empresa.";
    case 22:
      return "Falhou a conexão com a VORNA-%s. Repita a operação. Se o problema persistir entre em "
             "contato com a VORNA-%s.";
    case 23: return "Não conseguiu acesso ao arquivo a ser enviado para a VORNA-%s.";
    case 24: return "Não conseguiu ler o arquivo a ser enviado para a VORNA-%s.";
    case 25: return "Erro interno.";
    case 26: return "A VORNA-%s não aceitou a transmissão. Entre em contato com a VORNA-%s.";
    case 27: return "Não conseguiu criar o arquivo de comprovante.";
    case 28: return "Transferência do arquivo a ser enviado para a VORNA-%s foi incompleta.";
    case 29: return "Erro de gravação no arquivo de comprovante.";
    case 30: return "Gravação incompleta no arquivo de comprovante.";
    case 31: return "Erro de leitura no arquivo a ser enviado para a VORNA-%s.";
    case 32: return "Leitura incompleta no arquivo a ser enviado para a VORNA-%s.";
    case 33:
      return "O programa de recepção ZUV_SERVER da VORNA-%s está com muitas ligações. Tente novamente "
             "mais tarde.";
    case 50:
      return "Erro interno no programa de recepção ZUV_SERVER da VORNA-%s. Entre em contato com a "
             "VORNA-%s.";
    case 51:
      return "O programa de recepção ZUV_SERVER da VORNA-%s não reconheceu o arquivo enviado. Entre em "
             "contato com a VORNA-%s.";
    case 52:
      return "O programa de recepção ZUV_SERVER da VORNA-%s está com versão antiga. Entre em contato "
             "com a VORNA-%s.";
    case 100: return "O programa está ocupado na transmissão de outro arquivo.";
    case 101: return "Falta de recursos de sistema.";
    // Reached in normal running, since the server may send a number of its own as the result.
    default: return "Erro desconhecido.";
  }
}

}  // namespace

void DefinirServicosSessao(ServicosSessao servicos) {
  // The set is replaced whole, not merged: a member left empty here falls back to its default even
  // if an earlier call had supplied it.
  Servicos().Publicar(std::make_shared<const ServicosSessao>(std::move(servicos)));
}

std::shared_ptr<const ServicosSessao> ObterServicosSessao() { return Servicos().Ler(); }

std::mutex& MutexExameComprovante() {
  // Not recursive: a routine that holds it must not call another that locks it, or the thread
  // blocks on itself.
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const TabelasParametros> TabelasSessao(SessaoTransmissao& sessao) {
  // Once taken, the tables stay with the session even if newer ones are published, so its stored
  // indexes keep pointing into the same set. A null result is not remembered as final: the next
  // call asks again.
  if (sessao.tabelas == nullptr) sessao.tabelas = TabelasTransferencia().Ler();
  return sessao.tabelas;
}

std::string VersaoProgramaSessao() {
  auto s = ObterServicosSessao();
  return s->versao_programa.empty() ? std::string(kVersaoZuvsend) : s->versao_programa;
}

std::string CNPJCertificadoSessao() {
  auto s = ObterServicosSessao();
  // The member is tested first because calling an empty std::function throws. An empty text
  // returned by a supplied function is passed on as it is, without trying CNPJCertificado().
  return s->cnpj_certificado ? s->cnpj_certificado() : CNPJCertificado();
}

std::string ObterMensagemRetorno(const SessaoTransmissao& sessao, int codigo) {
  // These two have no text here: success needs none, and with kRetornoMensagem the text is already
  // in sessao.mensagem.
  if (codigo == kRetornoSucesso || codigo == kRetornoMensagem) return {};
  bool certificado = false;
  // The session is const here, so the published tables are only borrowed for this call and not
  // kept in it as TabelasSessao does.
  auto tabelas = sessao.tabelas != nullptr ? sessao.tabelas : TabelasTransferencia().Ler();
  // The index is -1 until the send thread fills it, and InfoDocVorn must not be read with that.
  // Without tables or a valid index the message is the one for a login by password.
  if (tabelas != nullptr && sessao.indice_doc_vorn >= 0 &&
      sessao.indice_doc_vorn < kMaxInfoDocVorns) {
    const auto& e = tabelas->InfoDocVorn[static_cast<std::size_t>(sessao.indice_doc_vorn)];
    // Both conditions must hold: DeveAutenticar 1 with TipoAutenticacao 0x21 gives true, while
    // 0x01, or 0x21 with DeveAutenticar 0, gives false.
    certificado = e.DeveAutenticar != 0 && (e.TipoAutenticacao & 0x20) != 0;
  }
  std::string texto;
  for (const char* p = TextoRetorno(codigo, certificado); *p != '\0'; ++p) {
    // Reading p[1] is within the text, as p[0] is not its end. Each "%s" takes the same UF, so for
    // "JW" code 23 ends in "VORNA-JW."; the extra step skips the "s".
    if (p[0] == '%' && p[1] == 's') {
      texto += sessao.uf;
      ++p;
    } else {
      texto += *p;
    }
  }
  // Cut after the expansion, so the UF counts towards the limit, which is in bytes.
  if (texto.size() > kTamMensagemRetorno) texto.resize(kTamMensagemRetorno);
  return texto;
}

void DefinirMensagemSessao(SessaoTransmissao& sessao, std::string texto) {
  if (texto.size() > kTamMensagemContexto) texto.resize(kTamMensagemContexto);
  sessao.mensagem = std::move(texto);
}

int CompararVersaoPrograma(std::string_view versao) {
  // Parts missing from the version text keep their zero: "10.2" is compared as 10, 2, 0.
  int a = 0, b = 0, c = 0;
  std::sscanf(VersaoProgramaSessao().c_str(), "%d.%d.%d", &a, &b, &c);
  return TestarVersaoParametros(a, b, c, versao);
}

std::string NomeArquivoSimples(std::string_view nome) {
  // The name is the server's, whose paths may end a folder at "\" too: a
  // bare name is what follows either separator.
  const std::size_t barra = nome.find_last_of("/\\");
  if (barra != std::string_view::npos) nome.remove_prefix(barra + 1);
  // Tested after the folders are cut off, so "x/.." is refused and "x/" leaves an empty name,
  // while "a\b.txt" gives "b.txt".
  if (nome.empty() || nome == "." || nome == "..") return {};
  // Read as unsigned so that bytes from 0x80 up, as in accented letters, are not taken for
  // negative values and refused as control bytes.
  for (unsigned char c : nome) {
    if (c < 0x20 || c == 0x7F) return {};
  }
  return std::string(nome);
}

// Groups of three from the right, the first without leading zeros.
std::string FormatarTamanhoComprovante(std::int64_t tamanho) {
  const std::string digitos = std::to_string(tamanho < 0 ? 0 : tamanho);
  std::string saida;
  const std::size_t n = digitos.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A dot goes where the digits still to come are a multiple of three: for 1234567 at i = 1 (six
    // left) and i = 4 (three left). Without i > 0, "123" would begin with a dot.
    if (i > 0 && (n - i) % 3 == 0) saida += '.';
    saida += digitos[i];
  }
  return saida;
}
