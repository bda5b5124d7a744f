/*
 * Runs the client side of a TLS connection over the slot's socket, presenting the e-CNPJ
 * certificate, and moves the exchange's bytes through it. Handshake clears the row, builds a
 * context, connects, and then judges the server by its chain, its common name and its CNPJ; it
 * returns 0 or an error code. A failed Handshake leaves its objects in the slot, where FecharTLS
 * or the row's next Handshake frees them. Once connected, ReceberTLS feeds the slot's input queue
 * and the message parser, while EscreverTLS sends. Sessions are kept by cache entry, so a later
 * connection with the same entry can offer to resume one.
 */
#include "transfer/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/caixa_mensagem.h"
#include "support/falha_utilitario.h"
#include "support/falhas_processo.h"
#include "support/log.h"
#include "platform/texto_erro.h"
#include "platform/textos_erro.h"
#include "support/texto.h"
#include "transfer/certificados/assinatura_token.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/certificados/campos_icp.h"
#include "transfer/certificados/infos_certificado.h"
#include "transfer/estatisticas.h"
#include "transfer/servidores.h"
#include "transfer/tls_diagnostico.h"
#include "transfer/transporte.h"

namespace {

// Handshake returns 16, 20, 25 or 99 on failure; 17 goes to encerra instead, when a read fails
// after the login to TLS.
constexpr int kServidorNaoAceito = 16;
constexpr int kFalhaHandshake = 20;
constexpr int kFalhaLeituraEscrita = 17;
constexpr int kErroInterno = 25;
constexpr int kAvisoUsuario = 99;
constexpr int kTentativasShutdown = 4;
constexpr std::size_t kTamNomeCertificado = 30000;
constexpr std::size_t kTamNomeComumServidor = 1000;
constexpr std::size_t kTamTextoErro = 200;

// Applies to TLS 1.2 here, since MontarContexto turns the older protocols off; OpenSSL configures
// the TLS 1.3 suites separately. The compiler joins the pieces, so a name split between two of
// them is still one name.
constexpr const char* kCifras =
    "AES128-SHA:CAMELLIA128-SHA:ECDHE-RSA-AES128-SHA:AES128-SHA256:AES128-GCM-SHA256:ECDHE-RSA-AES128-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256:DES-CBC3-SHA:ECDHE-RSA-DES-CBC3-SHA:AES256-SHA:CAMELLIA256-SHA:ECDHE-RSA-AES256-"
    "SHA:AES256-SHA256:AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES256-GCM-SHA384";

// The token engine of an A3 handshake, per row: it must outlive the context
// whose key it serves. Rows are confined to their threads.
std::array<std::unique_ptr<MotorToken>, kMaxSessoes> g_motores;

const char* Rot(const SlotConexao& s) { return s.rotulo.c_str(); }

// The slot holds its OpenSSL objects as untyped pointers; these two give the type back, and null
// stays null.
SSL_CTX* Contexto(const SlotConexao& s) { return static_cast<SSL_CTX*>(s.contexto_tls); }
SSL* Conexao(const SlotConexao& s) { return static_cast<SSL*>(s.conexao_tls); }

void Contar(const SlotConexao& s, FiguraConexao f) { ContarFiguraConexao(s.indice_doc_vorn, f); }

// Raises the shared FalhaTLS flag along with the code. The missing key file, the absent token and
// a failed SSL_new return without raising it.
int FalhaContexto() {
  FalhaTLS.store(1);
  return kErroInterno;
}

// Null when the slot has no context or the context no configuration, so callers must test it. The
// pointer is borrowed and lasts only as long as the context keeps that configuration.
const ConfiguracaoTEF* Config(const SlotConexao& s) {
  return s.contexto != nullptr && s.contexto->configuracao ? s.contexto->configuracao.get() : nullptr;
}

// The key file of the handshake goes as soon as it has been used, on every path.
class ArquivoChave {
 public:
  explicit ArquivoChave(std::string caminho) : caminho_(std::move(caminho)) {}
  ~ArquivoChave() { Remover(); }
  // A copy's destructor would delete the file while the original still needs it.
  ArquivoChave(const ArquivoChave&) = delete;
  ArquivoChave& operator=(const ArquivoChave&) = delete;
  const std::string& Caminho() const { return caminho_; }
  void Remover() {
    if (removido_ || caminho_.empty()) return;
    // Set before the attempt, so the destructor does not try again after an explicit call. A file
    // that does not exist counts as removed, because the key may never have been written.
    removido_ = true;
    if (::unlink(caminho_.c_str()) != 0 && errno != ENOENT) {
      GravarLog(0, "E#C2870: Não conseguiu remover %s! %s\n", caminho_.c_str(),
                TextoErroSistema(errno).c_str());
    }
  }

 private:
  std::string caminho_;
  bool removido_ = false;
};

// lstat does not follow links, so a symbolic link fails the regular-file test, and so does an
// empty file.
bool ArquivoComDados(const std::string& caminho) {
  struct stat st {};
  return ::lstat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The slot a connection belongs to (set at SSL_new).
int IndiceSlot() {
  // The static initializer registers the index once per process, even with several threads
  // arriving together. OpenSSL gives -1 on failure, which SlotDe turns into a null slot.
  static const int indice = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return indice;
}
SlotConexao* SlotDe(SSL* ssl) {
  return IndiceSlot() >= 0 ? static_cast<SlotConexao*>(SSL_get_ex_data(ssl, IndiceSlot())) : nullptr;
}

// Keeps a resumable session in the slot's cache entry, freeing the one it
// replaces. Takes the caller's reference.
void GuardarSessao(SlotConexao& slot, SSL_SESSION* sessao) {
  if (sessao == nullptr) return;
  // With no cache entry, or a session that cannot be resumed, the reference is released here, so
  // the caller must not touch the session again on either path.
  if (slot.entrada_cache < 0 || SSL_SESSION_is_resumable(sessao) == 0) {
    SSL_SESSION_free(sessao);
    return;
  }
  if (void* antiga = GuardarSessaoTLS(slot.entrada_cache, sessao); antiga != nullptr) {
    SSL_SESSION_free(static_cast<SSL_SESSION*>(antiga));
  }
}

// A TLS 1.3 server sends its session tickets after the handshake: each new
// session of the connection replaces the saved one.
int NovaSessao(SSL* ssl, SSL_SESSION* sessao) {
  SlotConexao* slot = SlotDe(ssl);
  // Returning 0 leaves the reference with OpenSSL, which releases it; returning 1 says it was
  // taken. Past this test GuardarSessao consumes it on each of its paths, so 1 is right even when
  // the session ends up not being kept.
  if (slot == nullptr || slot->entrada_cache < 0) return 0;
  GuardarSessao(*slot, sessao);
  GravarLog(3, "%s:%s  Salvou esta sessão\n", Rot(*slot), DocumentoSlot(*slot));
  return 1;
}

// Frees in order of dependence: connection, context, then the engine that serves the context's
// key. The pointers are cleared, so calling it again on an empty slot does nothing.
void LiberarTudo(SlotConexao& slot) {
  if (SSL* ssl = Conexao(slot); ssl != nullptr) {
    SSL_free(ssl);
    slot.conexao_tls = nullptr;
  }
  if (SSL_CTX* ctx = Contexto(slot); ctx != nullptr) {
    SSL_CTX_free(ctx);
    slot.contexto_tls = nullptr;
  }
  if (slot.linha >= 0 && slot.linha < kMaxSessoes) g_motores[static_cast<std::size_t>(slot.linha)].reset();
}

// The warning of an A3 token that is not in the machine.
int AvisarTokenAusente(SlotConexao& slot) {
  const InfosCertificado& infos = InfosCertificadoAtuais();
  std::string aviso = FormatarTexto("ATENÇÃO: Faltou colocar na máquina o certificado e-CNPJ %s de validade até %s!",
                                    infos.titular, infos.fimValidade);
  // Cut before it is used, so the log, the context and the message box carry the same text.
  if (aviso.size() > kTamMensagemContexto) aviso.resize(kTamMensagemContexto);
  GravarLog(0, "%s\n", aviso.c_str());
  if (slot.contexto != nullptr) slot.contexto->mensagem = aviso;
  MostrarCaixaMensagem("ZUVSEND", aviso, TipoCaixa::Exclamacao);
  return kAvisoUsuario;
}

// Steps 2 to 9: the context with the e-CNPJ, its key and the CA file.
int MontarContexto(SlotConexao& slot, SSL_CTX* ctx) {
  const char* doc = DocumentoSlot(slot);
  const ConfiguracaoTEF* cfg = Config(slot);
  const bool a3 = cfg != nullptr && cfg->modo_certificado == ModoCertificado::A3;

  // Without a configuration the folder is empty, so the path is empty too and the attempt ends
  // below with E#C2868. From here on, each return deletes the file through the destructor.
  ArquivoChave arquivo(ArquivoChaveHandshake(cfg != nullptr ? cfg->diretorio_temporario : std::string(), slot.linha));
  ChaveCertificado chave;
  if (!arquivo.Caminho().empty()) ObterChave(CLIENTE, arquivo.Caminho(), chave);
  // Success is judged by the file on disk, not by a result of ObterChave: it must be a regular
  // file with content.
  if (arquivo.Caminho().empty() || !ArquivoComDados(arquivo.Caminho())) {
    GravarLog(0, "E#C2868[%s:%s]: Não achou a chave privada %s do ZUVSEND!\n", Rot(slot), doc,
              arquivo.Caminho().c_str());
    return kErroInterno;
  }

  ChavePtr chave_token;
  if (a3) {
    bool sem_inicio = false;
    std::unique_ptr<MotorToken> motor = PrepararMotorToken(chave, sem_inicio);
    if (!motor) {
      GravarLog(0, "E#C2883[%s:%s]: Não conseguiu carregar o engine 'capi'!\n", Rot(slot), doc);
      ERR_print_errors_log_zuv(0);
      return FalhaContexto();
    }
    GravarLog(3, "engine \"%s\" set.\n", kMotorToken);
    chave_token = CarregarChaveToken(*motor, chave);
    // No return here: the null key is caught further down, where the user gets the missing-token
    // warning instead of an internal error.
    if (!chave_token) {
      GravarLog(0, "E#C2884[%s:%s]: Não pode usar o engine 'capi'!\n", Rot(slot), doc);
      ERR_print_errors_log_zuv(0);
    }
    // Moved out before this block ends, since chave_token, declared outside it, would otherwise
    // outlive its engine. The index needs no test because Handshake has already refused rows out
    // of range.
    g_motores[static_cast<std::size_t>(slot.linha)] = std::move(motor);
  }

  if (SSL_CTX_set_cipher_list(ctx, kCifras) != 1) {
    GravarLog(0, "E#C2872[%s:%s]: Falhou SSL_CTX_set_cipher_list(HIGH)!\n", Rot(slot), doc);
    ERR_print_errors_log_zuv(0);
    return FalhaContexto();
  }
  GravarLog(3, "%s:%s  Ciphers: %s\n", Rot(slot), doc, kCifras);
  // What remains to negotiate is TLS 1.2 and TLS 1.3.
  SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_COMPRESSION);

  const std::string certificado = ArquivoCertificadoECNPJ();
  if (SSL_CTX_use_certificate_file(ctx, certificado.c_str(), SSL_FILETYPE_PEM) != 1) {
    GravarLog(0, "E#C2854[%s:%s]: Falhou SSL_CTX_use_certificate_file(%s)!\n", Rot(slot), doc, certificado.c_str());
    ERR_print_errors_log_zuv(0);
    return FalhaContexto();
  }

  if (!a3) {
    // The pass phrase is in the slot only while the key is read.
    slot.frase_chave = chave.senha.Revelar().substr(0, kTamFraseChave);
    // The callback receives this address, so frase_chave must not be changed or resized until the
    // key has been read.
    SSL_CTX_set_default_passwd_cb_userdata(ctx, slot.frase_chave.data());
    SSL_CTX_set_default_passwd_cb(ctx, pem_passwd_cb_zuv);
    const int usou = SSL_CTX_use_PrivateKey_file(ctx, arquivo.Caminho().c_str(), SSL_FILETYPE_PEM);
    // The pass phrase is of no use once the key is read.
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    // clear() only sets the length to zero and leaves the bytes in the buffer, so they are
    // overwritten first. The context's pointer to them was dropped just before.
    std::fill(slot.frase_chave.begin(), slot.frase_chave.end(), '\0');
    slot.frase_chave.clear();
    if (usou != 1) {
      GravarLog(0, "E#C2855[%s:%s]: Falhou SSL_CTX_use_PrivateKey_file(%s)!\n", Rot(slot), doc,
                arquivo.Caminho().c_str());
      ERR_print_errors_log_zuv(0);
      return FalhaContexto();
    }
  } else {
    // A null token key and one that OpenSSL refuses end the same way: a warning to the user and
    // code 99.
    if (!chave_token || SSL_CTX_use_PrivateKey(ctx, chave_token.get()) != 1) {
      GravarLog(0, "E#C2882[%s:%s]: Não conseguiu obter a chave privada do certificado e-CNPJ!\n", Rot(slot), doc);
      ERR_print_errors_log_zuv(0);
      return AvisarTokenAusente(slot);
    }
  }

  if (SSL_CTX_check_private_key(ctx) != 1) {
    GravarLog(0,
              "E#C2856[%s:%s]: Falhou SSL_CTX_check_private_key: Private key does not match the certificate public "
              "key!\n",
              Rot(slot), doc);
    ERR_print_errors_log_zuv(0);
    return FalhaContexto();
  }
  // Explicit, so the key file is gone before the authorities are loaded and before any network
  // traffic; the destructor covers the failures above.
  arquivo.Remover();

  const std::string ac = ArquivoCertificadosAC();
  // The null third argument means that only this file is searched, with no certificate directory.
  if (SSL_CTX_load_verify_locations(ctx, ac.c_str(), nullptr) != 1) {
    GravarLog(0, "E#C2858[%s:%s]: Falhou SSL_CTX_load_verify_locations(%s)!\n", Rot(slot), doc, ac.c_str());
    ERR_print_errors_log_zuv(0);
    return FalhaContexto();
  }

  SSL_CTX_set_info_callback(ctx, apps_ssl_info_callback_zuv);
  // With SSL_VERIFY_PEER a callback result of 0 aborts the handshake, while 1 lets it go on
  // despite an error; that is why Conectar reads the verification result again. On a client,
  // SSL_VERIFY_CLIENT_ONCE has no effect.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, verify_callback_zuv);
  SSL_CTX_set_verify_depth(ctx, ProfundidadeVerificacao.load());
  // Partial writes let SSL_write accept fewer bytes than offered, so the sender must keep the
  // rest. The moving buffer lets a retry come from another address, provided the bytes are the
  // same.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_AUTO_RETRY | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // OpenSSL's own store is bypassed: new sessions reach only NovaSessao, which files them under
  // the slot's cache entry.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, NovaSessao);
  return 0;
}

const char* TextoVerificacao(long codigo) {
  switch (codigo) {
    case X509_V_ERR_CERT_NOT_YET_VALID: return "Issued certificate not yet valid.\n";
    case X509_V_ERR_CERT_HAS_EXPIRED: return "Issued certificate has expired.\n";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "Self-signed certificate encountered.\n";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: return "Unable to locally verify the issuer's authority.\n";
    default: return X509_verify_cert_error_string(codigo);
  }
}

// The subject's commonName, refused (empty) when it holds a zero byte.
std::string NomeComum(X509* certificado) {
  // Keeps at most 999 bytes of the name.
  return NomeComumSujeito(certificado).substr(0, kTamNomeComumServidor - 1);
}

// Step 17: the common name against the host, the server address or, for
// "*.", the host's part from its first dot.
int ConferirNomeComum(SlotConexao& slot, X509* certificado) {
  const char* doc = DocumentoSlot(slot);
  const std::string cn = NomeComum(certificado);
  const std::string& host = slot.host;
  const std::string& ip = slot.ip_servidor;
  if (!cn.empty() && IgualSemCaixa(cn, host)) {
    GravarLog(3, "%s:%s  CN: %s == %s\n", Rot(slot), doc, cn.c_str(), host.c_str());
    return 0;
  }
  if (!cn.empty() && !ip.empty() && IgualSemCaixa(cn, ip)) {
    GravarLog(3, "%s:%s  CN: %s == %s\n", Rot(slot), doc, cn.c_str(), ip.c_str());
    return 0;
  }
  // The star stands for exactly one label. For "*.dominio" the text compared is ".dominio": host
  // "zuv.dominio" gives ".dominio" from its first dot and matches, while "a.zuv.dominio" gives
  // ".zuv.dominio" and does not. A host without a dot never matches.
  const bool curinga = cn.rfind("*.", 0) == 0;
  if (curinga) {
    const std::size_t ponto = host.find('.');
    if (ponto != std::string::npos && IgualSemCaixa(std::string_view(cn).substr(1), std::string_view(host).substr(ponto))) {
      GravarLog(3, "%s:%s  CN: %s == %s (domínio)\n", Rot(slot), doc, cn.c_str(), host.c_str());
      return 0;
    }
  }
  GravarLog(0, "%s[%s:%s]: Common name não confere com o nome do host: %s # %s e %s\n",
            curinga ? "E#C2866" : "E#C2874", Rot(slot), doc, cn.c_str(), host.c_str(), ip.c_str());
  Contar(slot, FiguraConexao::ErroCertificado);
  return kServidorNaoAceito;
}

// The expected CNPJ: that of the exchange's authority entry.
std::string CNPJAutoridade(const SlotConexao& slot) {
  // Goes from the exchange's index to its InfoDocVorn entry, and from that entry's IndiceVorn to
  // the VORN. Each index is held against both the count in the tables and the array's capacity.
  // Missing tables or an index out of range give an empty string, which Conectar takes as having
  // no CNPJ to compare.
  if (slot.contexto == nullptr || !slot.contexto->tabelas) return {};
  const TabelasParametros& t = *slot.contexto->tabelas;
  const int i = slot.indice_doc_vorn;
  if (i < 0 || i >= t.NumInfoDocVorns || i >= kMaxInfoDocVorns) return {};
  const int v = t.InfoDocVorn[static_cast<std::size_t>(i)].IndiceVorn;
  if (v < 0 || v >= t.NumVORNs || v >= static_cast<int>(t.VORN.size())) return {};
  return t.VORN[static_cast<std::size_t>(v)].CNPJ;
}

// Steps 11 to 19 on a built context.
int Conectar(SlotConexao& slot, SSL_CTX* ctx) {
  const char* doc = DocumentoSlot(slot);
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    GravarLog(0, "E#C2859[%s:%s]: Falhou SSL_new(%d)\n", Rot(slot), doc, slot.linha);
    ERR_print_errors_log_zuv(0);
    Contar(slot, FiguraConexao::ErroSSL);
    return kErroInterno;
  }
  // Stored at once, so each later return leaves the connection where LiberarTudo will find it.
  slot.conexao_tls = ssl;
  // Must come before SSL_connect, because NovaSessao finds its slot through this entry and can be
  // called as soon as the handshake runs.
  SSL_set_ex_data(ssl, IndiceSlot(), &slot);
  SSL_set_msg_callback(ssl, msg_cb_zuv);
  // SSL_free will not close this descriptor; the socket still has to be closed by its owner.
  SSL_set_fd(ssl, slot.socket);
  SSL_set_connect_state(ssl);

  if (slot.entrada_cache >= 0) {
    if (auto* salva = static_cast<SSL_SESSION*>(TomarSessaoTLS(slot.entrada_cache)); salva != nullptr) {
      GravarLog(3, "%s:%s  Reutilizar a sessão SSL anterior\n", Rot(slot), doc);
      // A refusal is only logged, since the handshake can still negotiate a new session.
      if (SSL_set_session(ssl, salva) != 1) ERR_print_errors_log_zuv(3);
      SSL_SESSION_free(salva);  // the connection holds its own reference
    }
  }

  GravarLog(3, "%s:%s  vai executar SSL_connect\n", Rot(slot), doc);
  ERR_clear_error();  // SSL_get_error reads this thread's queue
  const int r = SSL_connect(ssl);
  GravarLog(3, "%s:%s  retorno de SSL_connect: %d\n", Rot(slot), doc, r);
  // Only 1 is success. A request to wait for the socket counts as failure too, so the socket must
  // be in blocking mode during this call.
  if (r != 1) {
    char nome[kTamTextoErro];
    GravarLog(0, "E#C2860[%s:%s]: Falhou SSL_connect(%d): %s\n", Rot(slot), doc, slot.linha,
              ObterTextoErroSSL(SSL_get_error(ssl, r), nome, sizeof nome));
    ERR_print_errors_log_zuv(0);
    Contar(slot, FiguraConexao::ErroSSL);
    return kFalhaHandshake;
  }
  GravarLog(3, SSL_session_reused(ssl) != 0 ? "%s:%s  A sessão foi reutilizada\n" : "%s:%s  A sessão foi negociada\n",
            Rot(slot), doc);
  GravarLog(3, "%s:%s  Conexão SSL usando %s\n", Rot(slot), doc, SSL_get_cipher_name(ssl));

  // This call returns a reference of its own, which the pointer releases on each return below.
  std::unique_ptr<X509, decltype(&X509_free)> servidor(SSL_get1_peer_certificate(ssl), X509_free);
  if (!servidor) {
    GravarLog(0, "E#C2869[%s:%s]: O ZUV_SERVER não tem certificado.\n", Rot(slot), doc);
    Contar(slot, FiguraConexao::ErroCertificado);
    return kServidorNaoAceito;
  }
  GravarLog(3, "%s:%s  Certificado do ZUV_SERVER:\n", Rot(slot), doc);
  const std::string sujeito = NomeUmaLinha(X509_get_subject_name(servidor.get()), kTamNomeCertificado);
  if (sujeito.empty()) {
    GravarLog(0, "E#C2861[%s:%s]: Falhou X509_NAME_oneline(subject)!\n", Rot(slot), doc);
    Contar(slot, FiguraConexao::ErroSSL);
    return kErroInterno;
  }
  GravarLog(3, "%s:%s  subject: %s\n", Rot(slot), doc, sujeito.c_str());
  const std::string emissor = NomeUmaLinha(X509_get_issuer_name(servidor.get()), kTamNomeCertificado);
  if (emissor.empty()) {
    GravarLog(0, "E#C2862[%s:%s]: Falhou X509_NAME_oneline(issuer)!\n", Rot(slot), doc);
    Contar(slot, FiguraConexao::ErroSSL);
    return kErroInterno;
  }
  GravarLog(3, "%s:%s  issuer: %s\n", Rot(slot), doc, emissor.c_str());

  // Catches chain errors that the verify callback let through. The order matters: the CNPJ is read
  // from the certificate only after the chain and the name have been accepted.
  if (const long v = SSL_get_verify_result(ssl); v != X509_V_OK) {
    GravarLog(0, "E#C2865[%s:%s]: Falhou SSL_get_verify_result(%d) com erro %d! %s\n", Rot(slot), doc, slot.linha,
              static_cast<int>(v), TextoVerificacao(v));
    ERR_print_errors_log_zuv(0);
    Contar(slot, FiguraConexao::ErroCertificado);
    return kServidorNaoAceito;
  }
  if (const int r17 = ConferirNomeComum(slot, servidor.get()); r17 != 0) return r17;

  // Zeroed, so that if no CNPJ is written the slot's copy is empty and the server is refused
  // below.
  char cnpj[kTamCNPJCertificado] = {};
  print_stuff(ssl, kPartesClienteTLS, cnpj, sizeof cnpj, nullptr, 0, nullptr, 0, nullptr, 0);
  slot.cnpj_servidor = cnpj;
  // The reference obtained here is either handed to GuardarSessao or freed in the else branch.
  // With TLS 1.3 there is often nothing resumable yet at this point, as the tickets arrive during
  // later reads and go through NovaSessao.
  if (SSL_SESSION* sessao = SSL_get1_session(ssl); sessao != nullptr && SSL_SESSION_is_resumable(sessao) != 0) {
    GuardarSessao(slot, sessao);
    GravarLog(3, "%s:%s  Salvou esta sessão\n", Rot(slot), doc);
  } else {
    if (sessao != nullptr) SSL_SESSION_free(sessao);
    GravarLog(3, "%s:%s  Não existe sessão disponível\n", Rot(slot), doc);
  }

  const std::string esperado = CNPJAutoridade(slot);
  if (slot.cnpj_servidor.empty()) {
    GravarLog(0, "E#C2873[%s:%s]: certificado do servidor não possui CNPJ do titular! Deveria ser: %s\n", Rot(slot),
              doc, esperado.c_str());
    Contar(slot, FiguraConexao::ErroCertificado);
    return kServidorNaoAceito;
  }
  GravarLog(3, "%s:%s  Verificando o CNPJ do servidor: %s\n", Rot(slot), doc, slot.cnpj_servidor.c_str());
  if (!esperado.empty() && esperado != slot.cnpj_servidor) {
    GravarLog(0, "E#C2857[%s:%s]: CNPJ %s não confere com o %s encontrado no parametros.dat\n", Rot(slot), doc,
              slot.cnpj_servidor.c_str(), esperado.c_str());
    Contar(slot, FiguraConexao::ErroCertificado);
    return kServidorNaoAceito;
  }
  return 0;
}

}  // namespace

// Gives each row its own file, so exchanges on different rows do not overwrite each other's key.
// Trailing slashes are dropped: "/tmp/zuv//" with row 11 gives "/tmp/zuv/temp11.dat". An empty
// folder gives an empty path, which MontarContexto treats as having no key.
std::string ArquivoChaveHandshake(const std::string& pasta_temporaria, int linha) {
  std::string pasta = pasta_temporaria;
  while (pasta.size() > 1 && pasta.back() == '/') pasta.pop_back();
  if (pasta.empty()) return {};
  return pasta + "/temp" + std::to_string(linha) + ".dat";
}

int Handshake(SlotConexao& slot) {
  const char* doc = DocumentoSlot(slot);
  GravarLog(3, "%s:%s Handshake(%d) %d\n", Rot(slot), doc, slot.linha, slot.socket);
  // Comes before anything that uses the row as an index into g_motores.
  if (slot.linha < 0 || slot.linha >= kMaxSessoes) return kErroInterno;
  LiberarTudo(slot);  // nothing of an earlier exchange of the row

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    GravarLog(0, "E#C2853[%s:%s]: Falhou SSL_CTX_new!\n", Rot(slot), doc);
    ERR_print_errors_log_zuv(0);
    return FalhaContexto();
  }
  // The slot owns the context from here, so the error returns below need not free it.
  slot.contexto_tls = ctx;
  if (const int r = MontarContexto(slot, ctx); r != 0) return r;
  return Conectar(slot, ctx);
}

// True from SSL_new onwards, so it does not prove that the handshake succeeded; Handshake's result
// does.
bool TLSAtivo(const SlotConexao& slot) { return slot.tls != 0 && slot.conexao_tls != nullptr; }

// Returns the number of bytes taken, which may be less than n; 0 when the socket is not ready and
// the same bytes must be offered again; or -1 after a logged failure. The connection must exist,
// and closing it after -1 is left to the caller.
int EscreverTLS(SlotConexao& slot, const void* bytes, int n) {
  const char* doc = DocumentoSlot(slot);
  SSL* ssl = Conexao(slot);
  ERR_clear_error();
  const int r = SSL_write(ssl, bytes, n);
  if (r > 0) return r;
  const int erro = SSL_get_error(ssl, r);
  if (erro == SSL_ERROR_WANT_READ || erro == SSL_ERROR_WANT_WRITE) {
    GravarLog(3, erro == SSL_ERROR_WANT_READ ? "%s:%s    SSL_ERROR_WANT_READ\n" : "%s:%s    SSL_ERROR_WANT_WRITE\n",
              Rot(slot), doc);
    return 0;
  }
  char nome[kTamTextoErro];
  GravarLog(0, "E#C2864[%s:%s]: Falhou SSL_write(%d): %d: %s\n", Rot(slot), doc, slot.socket, erro,
            ObterTextoErroSSL(erro, nome, sizeof nome));
  if (erro == SSL_ERROR_SYSCALL) {
    GravarLog(0, "%s:%s    SSL Error write:errno=%d Premature close\n", Rot(slot), doc, errno);
  }
  ERR_print_errors_log_zuv(0);
  return -1;
}

void ReceberTLS(SlotConexao& slot) {
  const char* doc = DocumentoSlot(slot);
  std::vector<char> buffer(kMaxBytesRede);
  do {
    // Read again on each turn, because handling the previous message may have ended the exchange
    // and freed the connection.
    SSL* ssl = Conexao(slot);
    if (ssl == nullptr) return;
    GravarLog(5, "%s:%s  SSL_read(%d) %d\n", Rot(slot), doc, slot.socket, kMaxBytesRede);
    ERR_clear_error();
    const int r = SSL_read(ssl, buffer.data(), kMaxBytesRede);
    if (r > 0) {
      if (NivelLog.load(std::memory_order_relaxed) > 0) GravarLogHexa(3, buffer.data(), r);
      escrever_fila(buffer.data(), r, &slot.entrada);
      const int resultado = AnalisarMensagemRecebida(slot);
      // A result of -1 means the exchange goes on; any other value ends it with that result.
      if (resultado != -1) encerra(slot, resultado);
      // In a do-while loop this jumps to the condition below, so another read happens only if the
      // connection survived and OpenSSL still holds data.
      continue;
    }
    const int erro = SSL_get_error(ssl, r);
    switch (erro) {
      case SSL_ERROR_WANT_READ: GravarLog(5, "%s:%s    SSL_ERROR_WANT_READ\n", Rot(slot), doc); return;
      case SSL_ERROR_WANT_WRITE: GravarLog(5, "%s:%s    SSL_ERROR_WANT_WRITE\n", Rot(slot), doc); return;
      // The server closed TLS in an orderly way, so the connection is closed without the Queda
      // count that the default case adds.
      case SSL_ERROR_ZERO_RETURN:
        GravarLog(1, "%s:%s Caiu conexão %d\n", Rot(slot), doc, slot.socket);
        FecharConexao(slot);
        return;
      default: {
        char nome[kTamTextoErro];
        GravarLog(0, "E#C2863[%s:%s]: Falhou SSL_read(%d): %d: %s\n", Rot(slot), doc, slot.socket, erro,
                  ObterTextoErroSSL(erro, nome, sizeof nome));
        if (erro == SSL_ERROR_SYSCALL) {
          GravarLog(0, "%s:%s    SSL Error read:errno=%d Premature close\n", Rot(slot), doc, errno);
        }
        ERR_print_errors_log_zuv(0);
        Contar(slot, FiguraConexao::Queda);
        encerra(slot, kFalhaLeituraEscrita);
        return;
      }
    }
  } while (slot.conexao_tls != nullptr && SSL_has_pending(Conexao(slot)) != 0);
}

int SSL_smart_shutdown(SlotConexao& slot) {
  GravarLog(3, "%s SSL_smart_shutdown(%d)\n", Rot(slot), slot.linha);
  SSL* ssl = Conexao(slot);
  int r = 0;
  for (int vez = 1; ssl != nullptr && vez <= kTentativasShutdown; ++vez) {
    GravarLog(3, "  chamando SSL_shutdown vez: %d\n", vez);
    r = SSL_shutdown(ssl);
    // 0 means our closing alert went out but the server's has not arrived. Closing the sending
    // side of the socket then shows the server the end of the stream before the next try. A result
    // of 1 or an error stops the loop.
    if (r != 0) break;
    if (slot.socket >= 0) ::shutdown(slot.socket, SHUT_WR);
  }
  // Leaves no errors behind for the next TLS call on this thread to misread.
  ERR_clear_error();
  return r;
}

void FecharTLS(SlotConexao& slot) {
  if (slot.tls != 0 && Conexao(slot) != nullptr) {
    // Marks both closing alerts as done, so SSL_shutdown returns 1 on the first turn, without
    // sending anything or waiting for the server. It also matters for resumption: OpenSSL treats
    // the session of a connection freed without shutdown as unfit for reuse.
    SSL_set_shutdown(Conexao(slot), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_smart_shutdown(slot);
  }
  LiberarTudo(slot);
}

void LiberarSessoesSSL() {
  // Calls the overload that takes a release function, not itself; the cache holds untyped
  // pointers, so the OpenSSL call that frees them is supplied here.
  LiberarSessoesSSL([](void* sessao) { SSL_SESSION_free(static_cast<SSL_SESSION*>(sessao)); });
}
