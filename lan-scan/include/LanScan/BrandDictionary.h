#pragma once

#include <memory>
#include <string>
#include <unordered_map>

// Vendor names by MAC prefix: "00-1A-2B" (24-bit assignments), "00-1A-2B-C"
// (28-bit) and "00-1A-2B-CD-E" (36-bit).
using BrandDictionary = std::unordered_map<std::string, std::string>;
using BrandDictionaryPtr = std::shared_ptr<const BrandDictionary>;
