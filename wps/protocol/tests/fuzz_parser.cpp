// libFuzzer target: any bytes as a received frame, walked as every message
// type with session keys in place so that Encrypted Settings are opened too.
#include <cstddef>
#include <cstdint>

#include "wsc/parser.h"

using namespace zv::wsc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SessionKeys keys = [] {
    SessionKeys k;
    for (int i = 0; i < 32; ++i) k.authKey[i] = uint8_t(i * 7);
    for (int i = 0; i < 16; ++i) k.keyWrapKey[i] = uint8_t(i * 13);
    k.valid = true;
    return k;
  }();
  const uint8_t* attrs;
  size_t len;
  uint8_t op;
  if (!wscFrameAttributes(data, size, &attrs, &len, &op)) {
    attrs = data;
    len = size;
  }
  for (uint8_t expected : {MT_M1, MT_M2, MT_M4, MT_M7, MT_M8, MT_DONE}) {
    ParseState st;
    st.info.wpsState = 2;  // also walk the configured-AP branch
    WscParseMessage(expected, attrs, len, &keys, st);
  }
  Bytes plain;
  openSettings(keys, data, size, plain);
  return 0;
}
