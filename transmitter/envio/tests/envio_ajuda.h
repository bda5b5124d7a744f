// What the send thread's tests share: the transmission session's fixture
// (folders, fake clock, server double, TEF packages) with the rejected
// folder, the history file, the tables of one authority whose access is its
// own, and a send context over a working block.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "transmitter/envio/tests/sessao_ajuda.h"
#include "transmitter/envio/bloqueados.h"
#include "transmitter/envio/contexto_envio.h"

namespace envio {

class EnvioTest : public sessao::SessaoTest {
 public:
  void SetUp() override {
    sessao::SessaoTest::SetUp();
    rejeitados_ = base_ + "/rejeitados";
    std::filesystem::create_directories(rejeitados_);
    auto c = std::make_shared<ConfiguracaoTEF>(*ObterConfiguracaoTEF());
    c->diretorio_encriptados = encriptados_;
    c->diretorio_rejeitados = rejeitados_;
    c->arquivo_historico = base_ + "/historico.txt";
    PublicarConfiguracaoTEF(c);
    auto t = sessao::TabelasSessaoTeste();
    t->Acesso[0].IndiceVorn = 0;
    tabelas_ = t;
    TabelasTransferencia().Publicar(t);
    contexto_ = std::make_shared<ContextoEnvio>();
    contexto_->bloco = std::make_shared<BlocoTrabalho>();
    contexto_->bloco->tabelas_atuais.Publicar(t);
    contexto_->versao_programa = "4.5.6";
    contexto_->CNPJCertificado = [] { return std::string(sessao::kCNPJ); };
    ReiniciarArquivosBloqueados();
  }

  // The session as the scheduler prepares it for slot 0.
  SessaoTransmissao SessaoDoAgendador(int tipo, const std::string& pacote = "") {
    SessaoTransmissao s;
    s.tipo = tipo;
    s.uf = "JW";
    s.indice_doc_vorn = 0;
    s.indice_vorn = 0;
    s.documento = "TEF";
    s.tabelas = tabelas_;
    s.versao_programa = "4.5.6";
    s.pacote = pacote;
    return s;
  }

  std::string Historico() const {
    std::string texto;
    for (const auto& e : std::filesystem::directory_iterator(base_)) {
      if (e.path().filename().string().rfind("historico", 0) == 0) texto += cliente::LerArquivo(e.path().string());
    }
    return texto;
  }

  std::string rejeitados_;
  std::shared_ptr<const TabelasParametros> tabelas_;
  std::shared_ptr<ContextoEnvio> contexto_;
};

}  // namespace envio
