// Reading the published test vectors kept in tests/vectors/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using Bytes = std::vector<uint8_t>;

// The "vectors" array of tests/vectors/<name>.
nlohmann::json LoadVectors(const std::string& name);

Bytes FromHex(const std::string& hex);
std::string ToHex(const uint8_t* data, size_t length);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// A byte field of a vector: "<field>_hex", or "<field>_repeat_hex" repeated
// "<field>_repeat_count" times.
Bytes VectorBytes(const nlohmann::json& vector, const std::string& field);

// The vectors of one file whose field `key` equals `value`.
std::vector<nlohmann::json> VectorsWhere(const std::string& file, const std::string& key,
                                         const std::string& value);
