// What every fuzz target shares: one work folder per process, a bounded log
// inside it, and the fixed instant the seed corpus was made for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// 2024-06-15 15:00 UTC (12:00 in São Paulo): the clock of the targets and of
// the seed generator, so the DIMP seeds stay valid by date.
inline constexpr std::int64_t kAgoraFuzz = 1718463600;

// Makes the process's work folder (removed at exit), points the log into it
// with a size limit, at the level of ZUV_FUZZ_NIVEL_LOG (default 0), in the
// authority's time zone and with the clock fixed at kAgoraFuzz. Idempotent.
void PrepararAmbienteFuzz();

// The work folder (PrepararAmbienteFuzz first).
const std::string& PastaFuzz();

// A target's own folder in the work folder, made with the environment
// (PrepararAmbienteFuzz) on the first call.
std::string PastaDoAlvo(const std::string& nome);

// Writes bytes as the whole file; false on failure.
bool GravarArquivoFuzz(const std::string& caminho, std::string_view bytes);

// Removes everything inside a folder, keeping the folder.
void EsvaziarPasta(const std::string& pasta);

// Input that arrives over a connection: the reads it came in, with two bytes
// between them that no answer or request line holds and scrambled data
// seldom does.
inline constexpr std::string_view kSeparadorLeituras{"\xFF\x00", 2};
std::vector<std::string_view> SepararLeituras(std::string_view entrada);
