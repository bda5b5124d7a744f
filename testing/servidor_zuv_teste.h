// Starts the server double (testing/servidor) for a test, in its own process
// group through ExecutarProcesso, and stops it by pid. The double also ends by
// itself (its connections done, or --tempo-max).
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/executar_processo.h"

struct OpcoesServidorZuv {
  std::string pasta;           // its folder D: transcript, received bytes, port file
  std::string roteiro;         // a script file; empty: texto_roteiro, or roteiros/normal.txt
  std::string texto_roteiro;   // a script written into the folder as roteiro.txt
  std::string uf = "JW";
  std::string senha = "senha-de-teste";
  int conexoes = 1;
  int tempo_max = 60;          // seconds
  std::vector<std::string> extras;  // more arguments, as given
};

// The double's executable and the folder of its scripts, as built.
std::string CaminhoServidorZuv();
std::string PastaRoteirosServidor();

class ServidorZuvTeste {
 public:
  ServidorZuvTeste() = default;
  ~ServidorZuvTeste();  // Parar
  ServidorZuvTeste(const ServidorZuvTeste&) = delete;
  ServidorZuvTeste& operator=(const ServidorZuvTeste&) = delete;

  // Starts it and waits until it listens: true with Porta() set; false with
  // erro (it ended first, with its exit status and standard error, or it did
  // not start).
  bool Iniciar(const OpcoesServidorZuv& opcoes, std::string& erro);
  int Porta() const { return porta_; }

  // Waits until it ends by itself.
  const ResultadoProcesso& Aguardar();
  // SIGTERM now when it still runs, then Aguardar.
  const ResultadoProcesso& Parar();

  std::string Transcricao() const;          // D/transcricao.txt
  std::string Recebido(int conexao) const;  // D/recebido-<n>.bin
  // What the double counted in D over all its runs there, in order: the
  // names of the files it received whole, and the protocols of the receipts
  // it issued.
  std::vector<std::string> ArquivosRecebidos() const;
  std::vector<std::string> RecibosEmitidos() const;
  // ArquivosRecebidos without the synchronisation's and the connection
  // test's files (IDENTIF.*, TESTECNX.*): the documents sent.
  std::vector<std::string> DocumentosRecebidos() const;

 private:
  std::string pasta_;
  int porta_ = -1;
  int pidfd_ = -1;
  int aviso_ = -1;  // eventfd: the runner returned
  std::atomic<bool> terminou_{false};
  std::thread executor_;
  ResultadoProcesso resultado_;
};
