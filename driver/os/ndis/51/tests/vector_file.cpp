/*
 * Loads JSON test vectors from disk, picks out those a test wants by the value of one key, and
 * converts their fields between hex text and bytes; a file that cannot be opened throws.
 */
#include "vector_file.h"

#include <fstream>
#include <stdexcept>

nlohmann::json LoadVectors(const std::string& name) {
    const std::string path = std::string(ZV_TESTDATA) + "/tests/vectors/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    nlohmann::json file = nlohmann::json::parse(in);
    return file.at("vectors");
}

Bytes FromHex(const std::string& hex) {
    if (hex.size() % 2) throw std::runtime_error("odd hex length");
    Bytes out(hex.size() / 2);
    // Two digits make one byte, high digit first: for "1fa0", i = 1 reads "a0" from offset 2 and
    // stores 0xA0.
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::string ToHex(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

Bytes VectorBytes(const nlohmann::json& vector, const std::string& field) {
    // The literal form wins when both are present. Otherwise the unit is repeated: "ab01" with a
    // count of 3 gives six bytes, and a count of 0 gives none.
    if (vector.contains(field + "_hex")) return FromHex(vector.at(field + "_hex").get<std::string>());
    const Bytes unit = FromHex(vector.at(field + "_repeat_hex").get<std::string>());
    const size_t count = vector.at(field + "_repeat_count").get<size_t>();
    Bytes out;
    out.reserve(unit.size() * count);
    for (size_t i = 0; i < count; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

std::vector<nlohmann::json> VectorsWhere(const std::string& file, const std::string& key,
                                         const std::string& value) {
    std::vector<nlohmann::json> out;
    for (const auto& v : LoadVectors(file))
        if (v.contains(key) && v.at(key).get<std::string>() == value) out.push_back(v);
    return out;
}
