// Reading a system list (the host's network adapters) whose size can change
// between the call that reports the size needed and the call that fills.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace zv::pairwell {

// The error a list reader answers when the buffer is too small; it then sets
// the size to the one it needs now.
constexpr uint32_t kListGrew = 111;
// How often a list that keeps growing is asked again before giving up.
constexpr int kListReadAttempts = 16;

// Reads the list into buffer (size bytes); on kListGrew sets size to the
// bytes it needs.
using ListReader = std::function<uint32_t(uint8_t* buffer, uint32_t* size)>;

// Reads the list, starting with firstSize bytes and asking again with the
// size it needs for as long as it has grown in between (interfaces come and
// go while other programs run). Returns the reader's last result: 0 with the
// list in buffer, kListGrew when it grew on every attempt, else its error.
uint32_t readGrowingList(const ListReader& read, uint32_t firstSize, std::vector<uint8_t>& buffer);

}  // namespace zv::pairwell
