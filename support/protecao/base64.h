// Base64 with the standard alphabet and "=" padding, without line breaks.
#pragma once

#include <string>
#include <string_view>

std::string CodificarBase64(std::string_view bytes);

// Reads groups of four characters of the alphabet or "=". Another character
// where a group would start is skipped; one inside a group discards that
// group. "=" is 0 and, third in a group, makes it yield one byte, fourth two;
// a group cut short by the end yields nothing. Never fails.
std::string DecodificarBase64(std::string_view texto);
