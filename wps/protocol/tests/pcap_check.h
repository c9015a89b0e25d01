// A link-type-1 pcap writer and tshark's verdict on it, for tests whose
// frames an independent dissector should judge.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace zv::wsc {

inline int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return out;
  char buf[1024];
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  return out;
}

// Link-type-1 pcap of the frames a run exchanged.
class Pcap {
 public:
  explicit Pcap(const std::string& path) : f_(path, std::ios::binary) {
    uint32_t hdr[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
    f_.write(reinterpret_cast<const char*>(hdr), sizeof hdr);
  }
  void add(const uint8_t* frame, size_t len) {
    uint32_t rec[4] = {n_, 0, uint32_t(len), uint32_t(len)};
    ++n_;
    f_.write(reinterpret_cast<const char*>(rec), sizeof rec);
    f_.write(reinterpret_cast<const char*>(frame), std::streamsize(len));
    f_.flush();
  }

 private:
  std::ofstream f_;
  uint32_t n_ = 0;
};

// tshark must find every frame well-formed: no malformed mark, no error.
inline void expectCleanDissection(const std::string& pcap, size_t minFrames) {
  if (run("command -v tshark") != 0) {
    GTEST_SKIP() << "tshark not installed";
  }
  std::string count = capture("tshark -r '" + pcap + "' -T fields -e frame.number | wc -l");
  EXPECT_GE(std::stoul(count), minFrames);
  std::string bad = capture("tshark -r '" + pcap + "' -Y '_ws.malformed || _ws.expert.severity >= \"error\"'");
  // tshark prints a warning about running as root; frames would print lines with numbers.
  std::string frames;
  std::istringstream in(bad);
  for (std::string line; std::getline(in, line);)
    if (line.find("Running as user") == std::string::npos && !line.empty()) frames += line + "\n";
  EXPECT_EQ(frames, "") << "tshark found malformed frames";
  std::string types = capture("tshark -r '" + pcap + "' -T fields -e wps.message_type");
  EXPECT_NE(types.find("0x04"), std::string::npos) << types;
}

}  // namespace zv::wsc
