// The six pages of zuvconfig's settings dialog. Each page holds the values of
// its controls as public members: the program fills them before the dialog
// runs, the page shows them when it is created, and TrocarDados takes them
// back from the controls on OK. Controls are named "ctl" + their number.
#pragma once

#include <string>
#include <vector>

#include "config/arquivo_zuvconfig.h"
#include "config/dialogo/preferencias.h"

class Escolhedor;
class ModeloTempos;
class ModeloUsuarios;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;

inline constexpr int kMinTempoEsperaGeral = 1;
inline constexpr int kMaxTempoEsperaGeral = 10000;
inline constexpr int kMaxPortaSocks = 65535;
inline constexpr char kMsgSenhaNaoConfere[] = "A senha não confere. Tente novamente.";

// Page 132, "Funcionamento": its only-validate value is the one the other
// pages consult.
class PaginaFuncionamento : public PaginaPreferencias {
 public:
  explicit PaginaFuncionamento(Escolhedor& escolhedor);
  void AoMostrar() override;
  bool TrocarDados() override;
  bool SoDeveValidar() const { return so_deve_validar; }

  bool so_deve_validar = false;
  bool funcionar_a3 = false;
  std::string email;
  std::string email_repetido;
  std::string pasta_comprovantes;
  std::string arquivo_parametros;
  std::string versao_zuvsend, versao_zuvcheckfile, versao_zuvcheck, versao_zuvpack, versao_parametros;

 protected:
  void CriarControles() override;

 private:
  void Habilitar();
  Escolhedor& escolhedor_;
  QCheckBox* validar_ = nullptr;
  QCheckBox* a3_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLineEdit* email_repetido_ = nullptr;
  QLineEdit* comprovantes_ = nullptr;
  QPushButton* botao_comprovantes_ = nullptr;
  QLineEdit* parametros_ = nullptr;
  QPushButton* botao_parametros_ = nullptr;
};

// Page 134, "Pastas de Trabalho".
class PaginaPastas : public PaginaPreferencias {
 public:
  PaginaPastas(Escolhedor& escolhedor, const PaginaFuncionamento& funcionamento);
  void AoMostrar() override;
  bool TrocarDados() override;

  std::string transmitir, temporario, encriptados, rejeitados;

 protected:
  void CriarControles() override;

 private:
  Escolhedor& escolhedor_;
  const PaginaFuncionamento& funcionamento_;
  QLineEdit* edits_[4] = {};
  QPushButton* botoes_[4] = {};
};

// Page 130, "Tempos para Arquivos à Transmtir": the general waiting time and
// the grid of the authorities' times.
class PaginaTempos : public PaginaPreferencias {
 public:
  PaginaTempos();
  ~PaginaTempos() override;
  bool TrocarDados() override;

  int tempo_espera_geral = kTempoEsperaGeralPadrao;
  std::vector<RegistroOrgao> orgaos;  // UF, seconds, previous seconds, RCAD
  ModeloTempos* Modelo() const { return modelo_; }

 protected:
  void CriarControles() override;

 private:
  QLineEdit* tempo_ = nullptr;
  QTableView* grade_ = nullptr;
  ModeloTempos* modelo_ = nullptr;
};

// Page 131, "Conexão".
class PaginaConexao : public PaginaPreferencias {
 public:
  PaginaConexao(Escolhedor& escolhedor, const PaginaFuncionamento& funcionamento);
  void AoMostrar() override;
  bool TrocarDados() override;
  void HabilitarSocks(bool ligar);
  void HabilitarAutenticacao(bool ligar);

  std::string senha_base;  // as shown: the held protected text until retyped
  std::string nome_base;
  bool usar_socks = false;
  std::string servidor_socks;
  int porta_socks = kPortaSocksPadraoZuvconfig;
  bool socks5 = false;
  bool autenticacao = false;
  std::string usuario_socks;
  std::string senha_socks;
  std::string senha_socks_repetida;

 protected:
  void CriarControles() override;

 private:
  Escolhedor& escolhedor_;
  const PaginaFuncionamento& funcionamento_;
  QLineEdit* senha_base_ = nullptr;
  QLineEdit* nome_base_ = nullptr;
  QPushButton* botao_base_ = nullptr;
  QCheckBox* usar_socks_ = nullptr;
  QLineEdit* servidor_ = nullptr;
  QLineEdit* porta_ = nullptr;
  QRadioButton* socks4_ = nullptr;
  QRadioButton* socks5_ = nullptr;
  QCheckBox* autenticacao_ = nullptr;
  QLineEdit* usuario_ = nullptr;
  QLineEdit* senha_ = nullptr;
  QLineEdit* senha_repetida_ = nullptr;
};

// Page 136, "Usuários e Senhas": the grid of users and passwords.
class PaginaUsuarios : public PaginaPreferencias {
 public:
  explicit PaginaUsuarios(const PaginaFuncionamento& funcionamento);
  ~PaginaUsuarios() override;
  void AoMostrar() override;

  std::vector<RegistroOrgao> orgaos;  // UF, user, password
  ModeloUsuarios* Modelo() const { return modelo_; }

 protected:
  void CriarControles() override;

 private:
  const PaginaFuncionamento& funcionamento_;
  QTableView* grade_ = nullptr;
  ModeloUsuarios* modelo_ = nullptr;
};

// Page 133, "Log e Histórico".
class PaginaLog : public PaginaPreferencias {
 public:
  explicit PaginaLog(Escolhedor& escolhedor);
  bool TrocarDados() override;

  std::string arquivo_historico, backup_historico, arquivo_log, backup_log;
  int tamanho_historico = kTamanhoMaximoHistoricoPadrao;
  int tamanho_log = kTamanhoMaximoLogPadrao;
  int nivel_log = 0;

 protected:
  void CriarControles() override;

 private:
  Escolhedor& escolhedor_;
  QLineEdit* historico_ = nullptr;
  QLineEdit* backup_historico_ = nullptr;
  QLineEdit* tamanho_historico_ = nullptr;
  QLineEdit* log_ = nullptr;
  QLineEdit* backup_log_ = nullptr;
  QComboBox* nivel_ = nullptr;
  QLineEdit* tamanho_log_ = nullptr;
};

// An integer edit's value within [minimo, maximo]; else the range message,
// the focus on the edit, and false.
bool LerInteiroEdit(QLineEdit* edit, int minimo, int maximo, int& valor);
