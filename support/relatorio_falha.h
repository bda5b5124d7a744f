// The crash report writer: for the first fault of the process, a text report
// "ERRORLOG_<date>-<time>-<tid>.TXT" and a dump "CRASH_<date>-<time>-<tid>.DMP"
// in the program folder, then the outside crash-report program "XCrashReport"
// from the program folder with the program path as its one argument.
//
// Both files are created 0600 with O_NOFOLLOW: the dump holds stack bytes and
// registers, which may hold passwords. Everything here runs inside the fault
// handler, so it calls only async-signal-safe functions (and backtrace, loaded
// at installation); its trace lines go to standard error, never to the log,
// whose lock the faulting thread may hold.
#pragma once

#include "platform/guarda_falhas.h"

// The dump format: "ZUVDMP01", then sections of a 4-byte tag, a uint32
// little-endian length and the bytes; the last is "FIM " with no bytes.
inline constexpr char kMagicoDump[] = "ZUVDMP01";
inline constexpr std::size_t kTamPilhaDump = 64 * 1024;
inline constexpr int kMaxQuadrosDump = 64;
inline constexpr std::size_t kTamBufferRelatorio = 7168;

// InstalarGuardaFalhas with this writer as the filter and the facts of the
// running program. Programs call it once at start, before any thread.
void InstalarGuardaFalhas();

// Writes the report and the dump and starts the crash-report program: 1 when
// it was started, else 0 (also for every call after the first).
int RecordExceptionInfo(const InfoExcecao* info, const char* rotulo);

// Writes the dump into the open file fd. Without exception information the
// dump is of the calling point (getcontext) and execution goes on.
void DumpMiniDump(int fd, const InfoExcecao* info);
