// A child process of a validation run or of the packing dispatcher: started
// with an argument vector (never a shell) in a process group of its own,
// standard input from /dev/null and both outputs on the descriptors given, at
// a lower priority, with a parent-death signal; ended by its process group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

inline constexpr int kAumentoNiceFilho = 5;  // "below normal"
// Where the system has no pidfds, the wait looks at the child this often.
inline constexpr int kIntervaloEsperaFimMs = 20;
// The longest single wait on the pidfd: the end of a killed group, or the
// next look at the limit.
inline constexpr int kEsperaAposEncerrarMs = 1000;
// Looks (every kIntervaloEsperaFimMs / 4) for a killed group's last members
// to be gone; zombies whose new parent does not reap them end the wait.
inline constexpr int kEsperasFimGrupo = 40;

// Starts argumentos[0] (a path) with argumentos as its argv, in pasta when
// not empty: fork, then in the child PR_SET_PDEATHSIG (SIGKILL) and a check
// that its parent is still the caller, so that a killed service never leaves
// a child working beside its restarted successor; then the group, the
// descriptors, the default signals and exec. 0 with pid once the program
// runs, or the errno value of the failing call.
int IniciarProcessoFilho(const std::vector<std::string>& argumentos, const std::string& pasta, int fd_saida,
                         int fd_erros, pid_t& pid);

// SIGKILL to the child's process group (the child and whatever it started).
void EncerrarGrupoProcesso(pid_t pid);

// Waits for the child's end, woken by its pidfd (without one, looking every
// kIntervaloEsperaFimMs); past limite
// the group is killed. Once the child has ended, what is left of its group is
// killed before the child is reaped, so no straggler keeps a pipe open.
// falhas_toleradas is how many failed looks are logged (E#C8114 with
// com_mensagem) before the group is killed. The child's exit status 0..255,
// 128 + signal when a signal ended it, or -1 when it could not be read.
int AguardarFimProcesso(pid_t pid, std::chrono::milliseconds limite, int falhas_toleradas, bool com_mensagem);
