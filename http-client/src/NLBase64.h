#pragma once

#include <string>
#include <string_view>

// Base64 of the bytes with the standard alphabet and "=" padding, in one
// line (RFC 4648, section 4).
std::string NLBase64Encode(std::string_view bytes);
