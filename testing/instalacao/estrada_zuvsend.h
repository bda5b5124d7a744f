// The road of documents through the built zuvsend as a user drives it, for
// the end-to-end tests: one installation (MontarInstalacaoZuvsend) whose
// parameter file names the authorities of the test, one server double per
// authority on its own loopback address and the client's default port, the
// plain run (ExecucaoZuvsend), and what the user looks at afterwards: the
// receipts, the encrypted and rejected folders, the history, and what each
// double received and how often.
//
// The doubles answer by the announced name, not by the connection's number:
// the synchronisation and the connection tests come as often as the run makes
// them, and every other file gets a receipt with a protocol of its own. The
// client's port is the services entry's default, so a test using this runs
// in a network namespace of its own (testing/em_rede_propria.sh).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/instalacao/execucao_zuvsend.h"
#include "testing/instalacao/instalacao_zuvsend.h"
#include "testing/pasta_temporaria.h"
#include "testing/servidor_zuv_teste.h"

// One authority of the road: its state, the kinds it takes, where its double listens.
struct AutoridadeEstrada {
  std::string uf = "JW";
  std::vector<std::string> tipos = {"TEF"};  // "TEF", "TEF-DIMP", "TEF-PDF", "RCAD"
  std::string endereco = "127.0.0.1";        // a loopback address of its own
  std::string autenticacao = "0";            // TipoAutenticacao; 0x20 or 0x40 asks for TLS
};

struct OpcoesEstrada {
  std::vector<AutoridadeEstrada> autoridades = {AutoridadeEstrada{}};  // the home state "JW" first
  std::string processamento = "3";          // TipoProcessamento of every kind
  std::string cnpj = "12345678000195";      // the company's e-CNPJ
  bool tls = false;                         // the doubles speak TLS with the CA of the installation
};

class EstradaZuvsend {
 public:
  explicit EstradaZuvsend(const std::string& nome);
  ~EstradaZuvsend();  // the run first, then the doubles
  EstradaZuvsend(const EstradaZuvsend&) = delete;
  EstradaZuvsend& operator=(const EstradaZuvsend&) = delete;

  // Builds and registers the installation: "" or what went wrong.
  std::string Montar(const OpcoesEstrada& opcoes);

  // Starts (again) the double of the authority of uf: "" or what went wrong.
  // Its counts go on over its runs. mais_roteiro: script lines after the
  // road's own (testing/servidor/roteiro.h), e.g. a block for some names.
  std::string IniciarServidor(const std::string& uf, const std::string& mais_roteiro = "");
  void PararServidor(const std::string& uf);
  ServidorZuvTeste& Servidor(const std::string& uf);

  InstalacaoZuvsend& Instalacao() { return inst_; }
  ExecucaoZuvsend& Execucao() { return *execucao_; }
  const std::string& Pasta() const { return pasta_.Caminho(); }

  // Starts the run; the waits below share one bound from here.
  void Iniciar();
  // Waits until pronto() holds or the run ended by itself: whether it held.
  bool Esperar(const std::function<bool()>& pronto);

  // The receipts (".RCB") in the receipts folder whose names begin with inicio.
  std::vector<std::string> Recibos(const std::string& inicio = "") const;
  // Packages (".zip") of UF and kind waiting in the encrypted folder.
  bool TemPacote(const std::string& uf, const std::string& tipo) const;
  // What zuvreceipt prints for a receipt of the receipts folder, and its status.
  std::string ImprimirRecibo(const std::string& nome, int& status) const;
  // The history's "TRANSMITI" lines.
  std::vector<std::string> Transmissoes() const;
  // Everything a failure message needs: history, transcripts, logs.
  std::string Relato() const;

  std::chrono::seconds prazo{90};  // of the whole road, from Iniciar; never decides a result

 private:
  struct DuploAutoridade {
    AutoridadeEstrada autoridade;
    std::string pasta;
    ServidorZuvTeste servidor;
  };
  PastaTemporaria pasta_;
  OpcoesEstrada opcoes_;
  InstalacaoZuvsend inst_;
  std::unique_ptr<ExecucaoZuvsend> execucao_;
  std::map<std::string, std::unique_ptr<DuploAutoridade>> servidores_;
  std::chrono::steady_clock::time_point limite_{};
};
