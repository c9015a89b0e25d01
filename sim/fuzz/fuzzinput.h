// Reads a fuzzer's input as a small script: numbers and length-prefixed
// pieces, taken front to back. Past the end every read yields zero or an
// empty piece, so a harness never has to check the length itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace zvfuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool Empty() const { return p_ == end_; }
    size_t Left() const { return static_cast<size_t>(end_ - p_); }

    uint8_t U8()
    {
        return p_ < end_ ? *p_++ : 0;
    }
    uint16_t U16()
    {
        const uint16_t lo = U8();
        return static_cast<uint16_t>(lo | U8() << 8);
    }
    uint32_t U32()
    {
        const uint32_t lo = U16();
        return lo | static_cast<uint32_t>(U16()) << 16;
    }
    // The next `n` bytes (fewer at the end).
    std::vector<uint8_t> Take(size_t n)
    {
        n = n < Left() ? n : Left();
        std::vector<uint8_t> out(p_, p_ + n);
        p_ += n;
        return out;
    }
    // A piece preceded by its 16-bit length.
    std::vector<uint8_t> Piece() { return Take(U16()); }
    std::vector<uint8_t> Rest() { return Take(Left()); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// An exact-size heap copy, so that AddressSanitizer sees a read one byte
// past the end of what was received.
class Exact {
public:
    explicit Exact(const std::vector<uint8_t>& bytes) : size_(bytes.size()), data_(new uint8_t[size_ ? size_ : 1])
    {
        if (size_) std::memcpy(data_.get(), bytes.data(), size_);
    }
    uint8_t* data() { return data_.get(); }
    size_t size() const { return size_; }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

} // namespace zvfuzz
