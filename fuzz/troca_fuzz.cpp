/*
 * Plays one client exchange per call: the input is split into reads, and each is queued on the
 * slot's entrada and parsed as if it had just arrived. The folder path, file content and
 * configuration are built on the first call and shared by later ones, while the files and the slot
 * are set up anew for each input.
 */
#include "fuzz/troca_fuzz.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/ambiente_fuzz.h"
#include "support/fila.h"
#include "transfer/protocolo_cliente.h"
#include "transfer/transporte.h"
#include "configuracao/configuracao.h"

namespace {

constexpr int kLinhaFuzz = 0;
constexpr std::size_t kTamArquivoEnviado = 25000;  // three pieces
constexpr std::size_t kTamAssinaturas = 3 * 16;

std::string g_pasta;
std::string g_conteudo;
std::shared_ptr<const ConfiguracaoTEF> g_configuracao;

void Preparar() {
  PrepararAmbienteFuzz();
  g_pasta = PastaFuzz() + "/troca";
  std::filesystem::create_directory(g_pasta);
  for (std::size_t i = 0; i < kTamArquivoEnviado; ++i) g_conteudo += static_cast<char>('A' + i % 26);
  auto configuracao = std::make_shared<ConfiguracaoTEF>();
  configuracao->usar_socks = true;
  configuracao->servidor_socks = "127.0.0.1";
  configuracao->versao_socks = 5;
  configuracao->socks_com_autenticacao = true;
  configuracao->usuario_socks = "usuario";
  configuracao->senha_socks = TextoSecreto("senha");
  g_configuracao = configuracao;
  RegistrarTratadorProtocolo(TratarMensagemProtocolo);
}

}  // namespace

void ExecutarTrocaFuzz(const InicioTroca& inicio, std::string_view leituras) {
  // An empty g_pasta marks the first call. Preparar must not run twice, since it appends to
  // g_conteudo and would double the 25000 bytes.
  if (g_pasta.empty()) Preparar();
  EsvaziarPasta(g_pasta);
  GravarArquivoFuzz(g_pasta + "/A.zip", g_conteudo);
  GravarArquivoFuzz(g_pasta + "/A.zip.ass", std::string(kTamAssinaturas, '\x5A'));

  ContextoCliente contexto;
  contexto.pasta = g_pasta;
  contexto.arquivo = "A.zip";
  contexto.documento = "TEF";
  contexto.host = inicio.host_nome ? "servidor.exemplo.test" : "127.0.0.1";
  contexto.configuracao = g_configuracao;
  SlotConexao& slot = *SlotDaLinha(kLinhaFuzz);
  slot.contexto = &contexto;
  slot.rotulo = "JW";
  slot.host = contexto.host;
  slot.caminho_enviar = g_pasta + "/A.zip";
  slot.TipoOperacao = inicio.tipo_operacao;
  slot.modo_dados = inicio.modo_dados;
  slot.tamanho_resposta_socks = inicio.tamanho_resposta_socks;
  slot.ok_senha3 = inicio.ok_senha3 ? 1 : 0;
  try {
    for (std::string_view leitura : SepararLeituras(leituras)) {
      if (leitura.empty()) continue;
      escrever_fila(leitura.data(), static_cast<int>(leitura.size()), &slot.entrada);
      const int resultado = AnalisarMensagemRecebida(slot);
      // Nothing here takes the replies, so they are dropped after each read instead of piling up.
      devolve_msg(&slot.saida);
      slot.saida_sigilosa.clear();
      // A result of -1 goes on to the next read; FimDaTroca skips the remaining reads, but the
      // cleanup below still runs.
      if (resultado != -1) encerra(slot, resultado);
    }
  } catch (const FimDaTroca&) {
  }
  if (slot.fd_arquivo >= 0) close(slot.fd_arquivo);
  slot.fd_arquivo = -1;
  FecharConexao(slot);
  devolve_msg(&slot.entrada);
  devolve_msg(&slot.saida);
  // The slot outlives this call but contexto does not, so the reset also drops the pointer to it.
  slot = SlotConexao{};
}
