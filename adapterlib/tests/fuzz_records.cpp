// libFuzzer target: the texts the adapter library reads from outside, a
// WLAN profile XML document (from the system's store or a file a user
// imports) and the INI profile store's file. The first byte picks which and
// how the XML text is widened; the store's file is also read whole by the
// record store. Checks beside the sanitizers: a record read
// from any document has every text terminated in its field and converts
// back into a document that reads to the same mapped fields; the INI file
// writes what it read in a form that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "Profile.h"
#include "WlanXml.h"

namespace {


[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "records fuzz: %s\n", what);
  std::abort();
}

template <size_t N>
void CheckTerminated(const char (&field)[N], const char* what) {
  if (!std::memchr(field, 0, N)) Fail(what);
}

// Texts that XML 1.0 can carry at all (the converter does not promise to
// keep control characters through a document).
bool Printable(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) < 0x20) return false;
  return true;
}

// The DOM hands element texts over without blanks at either end (as the
// system's does with its default settings), so a name or SSID that ends in a
// blank, say one cut to its field in the middle of a run of blanks, comes
// back without it; the rest of it must come back unchanged.
std::string Unpadded(const char* s) {
  std::string t(s);
  const size_t a = t.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return t.substr(a, t.find_last_not_of(' ') - a + 1);
}

void Xml(const std::wstring& text) {
  pwk::CWlanXml xml;
  PWKPROFILE r;
  pwk::InitProfile(r);
  if (xml.TextToRecord(text, r) != 0) return;
  CheckTerminated(r.name, "name not terminated");
  CheckTerminated(r.ssid, "SSID not terminated");
  CheckTerminated(r.passphrase, "passphrase not terminated");
  for (auto& k : r.wepKey) CheckTerminated(k, "WEP key not terminated");
  if (r.hashLength < 0 || r.hashLength > PWK_HASH_LEN) Fail("hash length past its field");

  std::wstring again;
  if (xml.RecordToText(r, again) != 0) return;  // a record the writer refuses is reported, not written
  if (!Printable(r.name) || !Printable(r.ssid)) return;
  PWKPROFILE back;
  pwk::InitProfile(back);
  if (xml.TextToRecord(again, back) != 0) Fail("the converter's own document does not read back");
  // The document knows only IBSS and ESS: an unknown connection type (2)
  // is written as ESS and so reads back as 0.
  const int netTypeWritten = r.netType == 1 ? 1 : 0;
  if (Unpadded(r.name) != back.name || Unpadded(r.ssid) != back.ssid || r.auth != back.auth ||
      r.cipher != back.cipher || back.netType != netTypeWritten || r.autoConnect != back.autoConnect)
    Fail("a record changed through its own document");
}

void Ini(const std::string& text) {
  pwk::IniFile ini;
  ini.Parse(text);
  const std::string once = ini.Text();
  pwk::IniFile again;
  again.Parse(once);
  if (again.Text() != once) Fail("the INI file does not read back what it wrote");
}

// The record store's file as another program may have left it: every
// record read from it is whole, and the current one is found.
void Store(const std::string& text) {
  // In memory where the system has it (on a disk file system each rewrite
  // of the file costs more than reading it); gone when the process ends.
  static char made[64];
  static const std::string folder = [] {
    std::strcpy(made, "/dev/shm/zv-records-fuzz-XXXXXX");
    if (!mkdtemp(made)) {
      std::strcpy(made, "/tmp/zv-records-fuzz-XXXXXX");
      if (!mkdtemp(made)) Fail("cannot make a folder for the store");
    }
    std::atexit([] {
      std::string file = std::string(made) + "/Profile.rec";
      unlink(file.c_str());
      rmdir(made);
    });
    return std::string(made) + "/";
  }();
  FILE* f = std::fopen((folder + "Profile.rec").c_str(), "wb");
  if (!f) Fail("cannot write the store's file");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  pwk::CProfile store(folder);
  void* list = nullptr;
  if (store.GetList(&list) == 0) {
    const PWKLIST* l = static_cast<const PWKLIST*>(list);
    for (INT32 k = 0; l && k < l->count; ++k) {
      const PWKPROFILE* r = static_cast<const PWKPROFILE*>(l->items[k]);
      CheckTerminated(r->name, "stored name not terminated");
      CheckTerminated(r->ssid, "stored SSID not terminated");
      CheckTerminated(r->passphrase, "stored passphrase not terminated");
      for (auto& key : r->wepKey) CheckTerminated(key, "stored WEP key not terminated");
      if (r->hashLength < 0 || r->hashLength > PWK_HASH_LEN) Fail("stored hash length past its field");
    }
  }
  PWKPROFILE current;
  pwk::InitProfile(current);
  store.GetCurrent(&current);
  CheckTerminated(current.name, "current name not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t how = data[0] % 4;
  ++data;
  --size;
  if (how >= 2) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (how == 2)
      Ini(text);
    else
      Store(text);
    return 0;
  }
  std::wstring text;
  if (how == 0) {
    for (size_t i = 0; i < size; ++i) text.push_back(wchar_t(data[i]));
  } else {
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(wchar_t(data[i] | data[i + 1] << 8));
  }
  Xml(text);
  return 0;
}
