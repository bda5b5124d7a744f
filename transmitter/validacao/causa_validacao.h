// The cause texts of the validation runs: formatted and cut to the 999
// characters a rejection's cause holds.
#pragma once

#include <cstddef>
#include <string>

inline constexpr std::size_t kTamCausa = 1000;

std::string FormatarCausa(const char* formato, ...) __attribute__((format(printf, 1, 2)));
