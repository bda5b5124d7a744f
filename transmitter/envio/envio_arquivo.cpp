#include "transmitter/envio/envio_arquivo.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/arquivos.h"
#include "platform/falha_passageira.h"
#include "platform/guarda_falhas.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/data_hora.h"
#include "support/documentos/autoridades.h"
#include "support/falhas_processo.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/eventos.h"
#include "transfer/marca_aceite.h"
#include "transfer/recibo.h"
#include "transfer/sessao.h"
#include "transfer/sobras_transferencia.h"
#include "configuracao/historico.h"
#include "transmitter/envio/bloqueados.h"
#include "transmitter/pastas/caminhos.h"
#include "transmitter/pastas/listas_arquivos.h"
#include "transmitter/pastas/mover_arquivo.h"
#include "transmitter/pastas/rejeicao.h"
#include "transmitter/tef/carimbo_tef.h"

namespace {

void RemoverSeExiste(const std::string& caminho) {
  if (!caminho.empty()) unlink(caminho.c_str());
}

void RemoverTransferencia(const SessaoTransmissao& s) {
  if (s.arquivo_transferencia.empty()) return;
  RemoverSeExiste(s.arquivo_transferencia);
  RemoverSeExiste(s.arquivo_transferencia + ".ass");
}

bool NaoContaTentativa(int codigo) {
  return codigo == kRetornoFimTempo || codigo == kRetornoRecusada || codigo == kRetornoQueda ||
         codigo == kRetornoLimiteConexoes;
}

int TipoProcessamento(const SessaoTransmissao& s) {
  if (!s.tabelas || s.indice_doc < 0 || s.indice_doc >= kMaxDocumentos) return 0;
  return s.tabelas->Doc[static_cast<std::size_t>(s.indice_doc)].TipoProcessamento;
}

std::string CNPJDoCertificado(ContextoEnvio& c) {
  if (c.CNPJCertificado) return c.CNPJCertificado();
  auto servicos = ObterServicosSessao();
  if (servicos->cnpj_certificado) return servicos->cnpj_certificado();
  return CNPJCertificado();
}

// The package's validation report goes beside the receipts under the
// receipt's name.
void ArquivarRelatorioValidacao(const SessaoTransmissao& s, std::string_view nome_rcb) {
  const std::string pasta = ObterConfiguracaoTEF()->pasta_comprovantes;
  std::string nome(NomeBase(s.pacote));
  const auto ponto = nome.find_last_of('.');
  if (ponto != std::string::npos) nome.resize(ponto);
  const std::string origem = JuntarCaminho(pasta, nome + ".validacao.xml");
  if (!ExisteCaminhoPasta(origem)) return;
  if (nome_rcb.ends_with(kExtensaoRecibo)) nome_rcb.remove_suffix(sizeof kExtensaoRecibo - 1);
  const std::string destino = JuntarCaminho(pasta, std::string(nome_rcb) + ".validacao.xml");
  const int r = MoverSemSubstituir(origem, destino);
  if (r == 0) return;
  if (r == EEXIST) {
    GravarLog(3, "E#C7400: Não conseguiu mover %s para %s porque já existe o destino!\n", origem.c_str(),
              destino.c_str());
  } else {
    GravarLog(3, "E#C7401: Não conseguiu mover %s para %s! %s\n", origem.c_str(), destino.c_str(),
              TextoErroSistema(r).c_str());
  }
}

// "<UF>_<kind>_comprovante.dat" for a two-letter UF and a sent kind.
bool EhComprovanteDeTrabalho(std::string_view nome) {
  constexpr std::string_view kFim = "_comprovante.dat";
  if (nome.size() <= 3 + kFim.size() || !nome.ends_with(kFim) || nome[2] != '_') return false;
  for (char c : nome.substr(0, 2)) {
    if (c < 'A' || c > 'Z') return false;
  }
  return EhTipoTransmitido(std::string(nome.substr(3, nome.size() - 3 - kFim.size())));
}

// A receipt's "<name>.RCB.temp" whose writer is gone.
bool EhReciboParcialAbandonado(int pasta, const char* nome) {
  return std::string_view(nome).ends_with(".RCB.temp") && NinguemEscreve(pasta, nome);
}

// The packages held back by a passing fault of the machine, with their slot:
// each told once at level 0, and the slot's alarm on while one waits.
std::mutex trava_esperas;
std::map<std::string, int> esperas;

void MarcarEspera(ContextoEnvio& c, const SessaoTransmissao& s, int slot, int erro) {
  bool nova = false;
  {
    std::lock_guard<std::mutex> trava(trava_esperas);
    nova = esperas.emplace(s.pacote, slot).second;
  }
  if (nova) {
    GravarLog(0, "E#C7474[%s]: O pacote %s fica para depois: %s (%s)\n", s.uf.c_str(), s.pacote.c_str(),
              TextoErroSistema(erro).c_str(), s.mensagem.c_str());
  }
  c.estatisticas[static_cast<std::size_t>(slot)].espera_envio.store(1);
}

void DesmarcarEspera(ContextoEnvio& c, const SessaoTransmissao& s, int slot) {
  bool outra = false;
  {
    std::lock_guard<std::mutex> trava(trava_esperas);
    esperas.erase(s.pacote);
    for (const auto& [pacote, de] : esperas) outra = outra || de == slot;
  }
  if (!outra) c.estatisticas[static_cast<std::size_t>(slot)].espera_envio.store(0);
}

// The packages a send thread of this process handles now, by file name. The
// sweep of leftover transfer files asks it under the same lock, so a thread
// never loses a work file it is about to make or use.
std::mutex trava_em_envio;
std::set<std::string> em_envio;

bool EmEnvio(const std::string& pacote) { return em_envio.count(pacote) != 0; }

class PacoteEmEnvio {
 public:
  explicit PacoteEmEnvio(const std::string& pacote) : nome_(NomeBase(pacote)) {
    std::lock_guard<std::mutex> trava(trava_em_envio);
    // Before this package counts as sent: its own leftovers go too.
    RemoverSobrasTransferencia(EmEnvio, false);
    registrado_ = em_envio.insert(nome_).second;
  }
  ~PacoteEmEnvio() {
    std::lock_guard<std::mutex> trava(trava_em_envio);
    if (registrado_) em_envio.erase(nome_);
  }
  PacoteEmEnvio(const PacoteEmEnvio&) = delete;
  PacoteEmEnvio& operator=(const PacoteEmEnvio&) = delete;

 private:
  std::string nome_;
  bool registrado_ = false;
};

// The package leaves the encrypted folder, or stays blocked: a sent one must
// never be sent again. The report is filed first and the acceptance marker
// goes last, so a run ending in between leaves nothing but the marker.
int ConcluirSaidaPacote(ContextoEnvio& c, const SessaoTransmissao& s, int slot, const std::string& uf,
                        const std::string& tipo, std::string_view nome_rcb) {
  ArquivarRelatorioValidacao(s, nome_rcb);
  const int removeu = RemoverArquivo(uf, tipo, s.pacote);
  RemoverArquivoDaLista(uf, tipo, s.pacote, slot);
  DesmarcarEspera(c, s, slot);
  if (removeu != 0) {
    BloquearArquivoTransmitido(s.pacote);
    FalhaTransmissao.store(1);
  }
  RemoverSeExiste(s.comprovante_texto);
  if (removeu == 0) RemoverMarcaAceite(s.pacote);
  return removeu == 0 ? 0 : 1;
}

enum class Retomada { Enviar, Concluida, Depois };

// A package whose acceptance marker names a stored receipt was accepted by a
// run that ended before the package left: its removal is finished instead of
// a second send. A marker whose receipt is not there was left before the
// receipt was stored: the package goes again.
// With Concluida, resultado is the removal's, as after a send.
Retomada RetomarEnvioInterrompido(ContextoEnvio& c, const SessaoTransmissao& s, int slot, const std::string& uf,
                                  const std::string& tipo, int& resultado) {
  std::string nome_rcb;
  const int erro = LerMarcaAceite(s.pacote, nome_rcb);
  if (erro == ENOENT) return Retomada::Enviar;
  if (erro != 0 && erro != EINVAL) {
    // Unread, it could say either: the package waits.
    MarcarEspera(c, s, slot, erro);
    return Retomada::Depois;
  }
  const std::string comprovante =
      erro == 0 ? JuntarCaminho(ObterConfiguracaoTEF()->pasta_comprovantes, nome_rcb) : std::string();
  struct stat st {};
  if (erro != 0 || lstat(comprovante.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    GravarLog(3, "%s   Marca de aceite sem comprovante: %s\n", uf.c_str(), CaminhoMarcaAceite(s.pacote).c_str());
    if (const int r = RemoverMarcaAceite(s.pacote); r != 0) {
      MarcarEspera(c, s, slot, r);
      return Retomada::Depois;
    }
    return Retomada::Enviar;
  }
  GravarLog(0, "E#I7475[%s]: O pacote %s já foi aceito com o comprovante %s: não será enviado de novo\n",
            uf.c_str(), s.pacote.c_str(), comprovante.c_str());
  EstatisticaEnvio& e = c.estatisticas[static_cast<std::size_t>(slot)];
  if (e.pacotes_esperando.load() > 0) e.pacotes_esperando.fetch_sub(1);
  resultado = ConcluirSaidaPacote(c, s, slot, uf, tipo, nome_rcb);
  return Retomada::Concluida;
}

}  // namespace

bool PacoteEmEspera(const std::string& pacote) {
  std::lock_guard<std::mutex> trava(trava_esperas);
  return esperas.count(pacote) != 0;
}

void RemoverComprovantesDeTrabalho() {
  const std::string pasta = ObterConfiguracaoTEF()->pasta_comprovantes;
  if (pasta.empty()) return;
  DIR* d = opendir(pasta.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    if (!EhComprovanteDeTrabalho(e->d_name) && !EhReciboParcialAbandonado(dirfd(d), e->d_name)) continue;
    if (unlinkat(dirfd(d), e->d_name, 0) == 0) {
      GravarLog(3, "  Removeu o comprovante de trabalho %s\n", JuntarCaminho(pasta, e->d_name).c_str());
    }
  }
  closedir(d);
  RemoverMarcasAceiteOrfas();
  // The transfer files of packages no thread sends, and, with no send
  // running, the answers a former run received and never read.
  std::lock_guard<std::mutex> trava(trava_em_envio);
  RemoverSobrasTransferencia(EmEnvio, em_envio.empty());
}

LoginEnvio EscolherLogin(ContextoEnvio& c, const TabelasParametros& t, int slot, const std::string& uf) {
  LoginEnvio login;
  const auto& e = t.InfoDocVorn[static_cast<std::size_t>(slot)];
  if (e.DeveAutenticar == 1 && (e.TipoAutenticacao & 0x60) != 0) {
    const std::string cnpj = CNPJDoCertificado(c);
    const std::string segundo = c.SegundoTextoCertificado ? c.SegundoTextoCertificado() : std::string();
    login.usuario = segundo.empty() ? cnpj : cnpj + "  " + segundo;
    login.senha = std::string("Certificado Digital ") + (cnpj.empty() ? "e-CPF" : "e-CNPJ");
  } else if (auto autoridades = c.Autoridades ? c.Autoridades() : nullptr) {
    if (auto it = autoridades->por_uf.find(uf); it != autoridades->por_uf.end()) {
      login.usuario = it->second.usuario;
      login.senha = it->second.senha.Revelar();
    }
  }
  if (login.usuario.size() > kMaxUsuarioEnvio) login.usuario.resize(kMaxUsuarioEnvio);
  if (login.senha.size() > kMaxSenhaEnvio) login.senha.resize(kMaxSenhaEnvio);
  return login;
}

bool PrepararEnvio(ContextoEnvio& c, SessaoTransmissao& s, const std::string& uf, int flag,
                   const std::string& usuario, const std::string& senha, const std::string& extra, int& nao_envia) {
  GravarLog(3, "%s PrepararEnvio(%x, %s, %d, %x %x, %x, %x)\n", s.uf.c_str(), Hexa32(&s), uf.c_str(), flag,
            Hexa32(&usuario), Hexa32(&senha), Hexa32(&extra), Hexa32(&nao_envia));
  nao_envia = 0;
  // A program the server no longer accepts sends nothing.
  const VersoesServidor v = ObterVersoesServidor();
  const std::string versao = VersaoProgramaEnvio(c);
  if (!v.campo1.empty() && !v.campo3.empty() && v.campo1 != versao && CompararVersaoPrograma(v.campo3) < 0) {
    int a = 0, b = 0, d = 0;
    std::sscanf(versao.c_str(), "%d.%d.%d", &a, &b, &d);
    GravarLog(0,
              "E#C7448: A versão do zuvsend é %d.%d.%d e não pode mais ser utilizada.\nProvidencie a instalação da "
              "nova versão(%s, %s)\n.",
              a, b, d, v.campo1.c_str(), v.campo3.c_str());
    return false;
  }
  auto t = s.tabelas ? s.tabelas : TabelasEnvio(c);
  if (!t) return false;
  // The tables may have changed since the package was made: its authority
  // and its kind must still be there.
  const int vorn = PrimeiraAutoridadeDaSigla(*t, uf);
  if (vorn < 0) {
    GravarLog(0, "E#C7449: Este documento não pode mais ser enviado para o órgão requisitado!\n");
    nao_envia = 1;
    return false;
  }
  s.indice_vorn = vorn;
  const int indice = ObterIndiceDocumentoOrgao(*t, uf, s.documento);
  if (indice < 0) {
    GravarLog(0, "E#C7450: Este documento não pode mais ser enviado para o órgão requisitado!\n");
    nao_envia = 1;
    return false;
  }
  s.indice_doc_vorn = indice;
  // Only kinds 3 and 4 carry the receipt text the examination extracted.
  const int tp = TipoProcessamento(s);
  if (tp != 3 && tp != 4) s.comprovante_texto.clear();
  GerarCodigoAleatorio(s);
  if (ConstruirEnvelopeGENERICO(s, usuario.c_str(), senha.c_str()) != 1) return false;
  return EncriptarArquivo(s) == 1;
}

bool TerminaTransmissaoAssincrona(SessaoTransmissao& s) {
  GravarLog(3, "%s TerminaTransmissaoAssincrona()\n", s.uf.c_str());
  bool arquivado = false;
  if (VerificarResultadoTransmissao(s) == 1 && LerRecibo(s) == 1) {
    const int tp = TipoProcessamento(s);
    if ((tp == 3 || tp == 4) && !s.comprovante_texto.empty()) arquivado = GravarComprovanteDoArquivo(s) == 1;
    // Types 1 and 2 carry no receipt text: their ".RCB" holds the server's
    // receipt facts alone, and the send completes as for the other types.
    if ((tp == 1 || tp == 2) && s.comprovante_texto.empty()) arquivado = GravarComprovanteDoArquivo(s) == 1;
  }
  if (!arquivado) RemoverSeExiste(s.comprovante_texto);
  return arquivado;
}

int EnviarArquivoEncriptado(ContextoEnvio& c, SessaoTransmissao& s, int linha) {
  GuardaFalhas guarda(kRotuloEnviarArquivo);
  auto t = s.tabelas ? s.tabelas : TabelasEnvio(c);
  const int slot = s.indice_doc_vorn;
  if (!t || slot < 0 || slot >= t->NumInfoDocVorns || slot >= kMaxInfoDocVorns) return 1;
  s.tabelas = t;
  const std::string uf = s.uf;
  const std::string tipo = TipoDaEntrada(*t, slot);
  const std::string uf_acesso = UFDoAcessoDaEntrada(*t, slot);
  GravarLog(3, "%s EnviarArquivoEncriptado(%x)\n", uf.c_str(), Hexa32(&s));
  const PacoteEmEnvio em_envio_agora(s.pacote);
  int retomado = 0;
  switch (RetomarEnvioInterrompido(c, s, slot, uf, tipo, retomado)) {
    case Retomada::Concluida: return retomado;
    case Retomada::Depois: return 1;
    case Retomada::Enviar: break;
  }
  const Instante inicio = Agora();
  // The password lives no longer than the envelope that needs it.
  LoginEnvio login = EscolherLogin(c, *t, slot, uf);
  auto limpar_login = [&login] {
    explicit_bzero(login.senha.data(), login.senha.size());
    login.senha.clear();
  };
  s.resultado = -1;
  if (ExaminarArquivo(s) != 1) {
    limpar_login();
    // Reading the package or writing its receipt work file met a passing
    // fault (the message holds the system's text): no verdict, it waits.
    if (const int erro = FalhaPassageiraNaMensagem(s.mensagem); erro != 0) {
      RemoverSeExiste(s.comprovante_texto);
      MarcarEspera(c, s, slot, erro);
      return 1;
    }
    GravarErroXML(uf, tipo, s.pacote, FormatarTexto("Pacote ZIP com problemas: %s", s.mensagem.c_str()), 0);
    return 1;
  }
  int nao_envia = 0;
  const std::string uf_preparo = uf_acesso == s.uf ? s.uf : std::string();
  const bool preparou = PrepararEnvio(c, s, uf_preparo, 0, login.usuario, login.senha, "", nao_envia);
  limpar_login();
  if (!preparou) {
    RemoverTransferencia(s);
    return 1;
  }
  struct stat st {};
  if (stat(s.arquivo_transferencia.c_str(), &st) != 0) {
    GravarLog(0, "E#C7443[%s]: Não conseguiu executar _stat64(%s)\n\t%s\n", uf.c_str(), s.arquivo_transferencia.c_str(),
              TextoErroSistema(errno).c_str());
    RemoverTransferencia(s);
    return 1;
  }
  // A refusal the server counts as no attempt is tried again without using
  // one of the attempts.
  int tentativas = 0;
  bool enviou = false;
  while (tentativas < kTentativasEnvio) {
    if (ComecarTransmissao(s, linha)) {
      enviou = true;
      break;
    }
    Dormir(kEsperaTentativaMs);
    if (!NaoContaTentativa(s.resultado)) ++tentativas;
  }
  if (!enviou) {
    RemoverTransferencia(s);
    RemoverSeExiste(s.comprovante_texto);
    GravarLog(1, "E#C7471[%s]: Não conseguiu transmitir para VORNA-%s após %d tentativas\n", uf.c_str(),
              uf_preparo.c_str(), tentativas);
    GravarErroXML(uf, tipo, s.pacote, FormatarTexto("Transmissão com problemas: %s", s.mensagem.c_str()), 0);
    return 1;
  }
  s.arquivo_enviado = 1;
  c.estatisticas[static_cast<std::size_t>(slot)].encriptados_transmitidos.fetch_add(1);
  // The server has accepted the package: sending it again would file the
  // document twice, so a package whose completion fails is blocked.
  if (!TerminaTransmissaoAssincrona(s)) {
    RemoverTransferencia(s);
    BloquearArquivoTransmitido(s.pacote);
    GravarLog(0, "E#C7472[%s]: O pacote %s foi aceito pela VORNA-%s mas a transmissão não foi concluída: %s\n",
              uf.c_str(), s.pacote.c_str(), uf.c_str(), s.mensagem.c_str());
    return 1;
  }
  // The stamp records the server's receipt in the document itself.
  const int tp = TipoProcessamento(s);
  FatosCarimbo fatos;
  fatos.tipo_processamento = tp;
  fatos.chave_transmissao = s.codigo_aleatorio;
  fatos.protocolo = s.protocolo;
  fatos.codigo_aleatorio = s.codigo_aleatorio;
  fatos.data_recibo = s.data_recibo;
  fatos.hora_recibo = s.hora_recibo;
  fatos.tamanho_documento = s.tamanho_pacote;
  fatos.modificacao_documento = s.modificacao_pacote;
  fatos.email = ObterConfiguracaoTEF()->email_remetente;
  if (s.indice_vorn >= 0 && s.indice_vorn < kMaxVORNs) {
    const auto& vorn = t->VORN[static_cast<std::size_t>(s.indice_vorn)];
    fatos.nome_orgao = vorn.Orgao;
    if (vorn.IndiceUF >= 0 && vorn.IndiceUF < kMaxUFs) fatos.nome_uf = t->DadoUF[static_cast<std::size_t>(vorn.IndiceUF)].Nome;
  }
  fatos.uf = uf;
  fatos.chave_sintegra = s.chave_interestadual.substr(0, 8);
  GravarCarimboTEF(s, fatos);
  RemoverTransferencia(s);
  const Instante fim = Agora();
  const std::int64_t duracao = EmMilissegundos(fim) - EmMilissegundos(inicio);
  EstatisticaEnvio& e = c.estatisticas[static_cast<std::size_t>(slot)];
  e.hora_ultima_transmissao.store(fim.segundos);
  e.duracao_ultima_transmissao_ms.store(duracao);
  e.data_ultima_transmissao.store(DataHora2Numero(fim.segundos));
  e.transmissoes.fetch_add(1);
  e.tamanho_ultimo_transmitido.store(st.st_size);
  e.tamanho_transmitidos.fetch_add(st.st_size);
  if (e.pacotes_esperando.load() > 0) e.pacotes_esperando.fetch_sub(1);
  AtualizarEstatisticaTransmissao(c, slot, e.tempo_acesso.load(), kEstatisticaConectado, e.versao_servidor.load(),
                                  e.versao_parametros_servidor.load(), e.data_ultimo_teste_ok.load());
  GravarHistoricoCompacto(
      uf, "=>",
      FormatarTexto("TRANSMITI %s Classe %c Protocolo %s Chave %s em %d,%03d segundos com %lld bytes",
                    std::string(NomeBase(s.pacote)).c_str(), s.classe_documento, s.protocolo.c_str(),
                    s.codigo_aleatorio.c_str(), static_cast<int>(duracao / 1000), static_cast<int>(duracao % 1000),
                    static_cast<long long>(st.st_size)));
  e.protocolo.store(std::strtoll(s.protocolo.c_str(), nullptr, 10));
  return ConcluirSaidaPacote(c, s, slot, uf, tipo, NomeComprovanteRCB(s, tp));
}
